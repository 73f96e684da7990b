// The device-control dispatch routine and its table of control codes. Each
// entry names the exact input and output lengths the request must carry
// (kAnyLength: not looked at) and whether it needs the started flag; the
// dispatcher checks them once, then runs the handler, and completes the
// request with the handler's status and byte count unless the handler left
// it pending.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

// Device type 0x8000, buffered, read access: function 0x801 gives 0x80006004.
constexpr ULONG ZorvControlCode(ULONG function) {
  return CTL_CODE(0x8000, function, METHOD_BUFFERED, FILE_READ_ACCESS);
}
constexpr ULONG IOCTL_ZORV_WAIT_STREAM = ZorvControlCode(0x806);
constexpr ULONG IOCTL_ZORV_SET_PAUSE = ZorvControlCode(0x815);
static_assert(IOCTL_ZORV_WAIT_STREAM == 0x80006018 && IOCTL_ZORV_SET_PAUSE == 0x80006054);

constexpr ULONG kAnyLength = 0xFFFFFFFFu;

using ControlHandler = NTSTATUS (*)(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);

struct ControlEntry {
  ULONG code;
  ULONG inputLength;   // exact, or kAnyLength
  ULONG outputLength;  // exact, or kAnyLength
  bool needsStarted;
  ControlHandler handler;
};

// The table, for tests that walk it.
const ControlEntry* ControlEntries(size_t* count);

// A code outside the table: STATUS_INVALID_DEVICE_REQUEST; a length not as in
// the table, or a request that needs the started flag without it:
// STATUS_INVALID_PARAMETER; both with 0 bytes and nothing done.
NTSTATUS DispatchDeviceControl(DEVICE_OBJECT* device, IRP* irp);

}  // namespace capdrv
