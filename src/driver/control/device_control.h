// The device-control dispatch routine and its table of control codes. Each
// entry names the exact input and output lengths the request must carry
// (kAnyLength: not looked at) and whether it needs the started flag; the
// dispatcher checks them once, then runs the handler, and completes the
// request with the handler's status and byte count unless the handler left
// it pending.
#pragma once

#include "driver/control/control_codes.h"
#include "driver/device_extension.h"

namespace capdrv {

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
// STATUS_INVALID_PARAMETER; a card without its hardware (stopped):
// STATUS_INVALID_DEVICE_STATE; all with 0 bytes and nothing done.
NTSTATUS DispatchDeviceControl(DEVICE_OBJECT* device, IRP* irp);

}  // namespace capdrv
