#include "driver/control/device_control.h"

#include "driver/requests.h"
#include "driver/scheduler/scheduler.h"
#include "driver/stream_ring/stream_ring.h"

namespace capdrv {

namespace {

constexpr ControlEntry kControls[] = {
    {IOCTL_ZORV_WAIT_STREAM, kAnyLength, sizeof(ZORV_STREAM_RECORD), true, WaitStream},  // stream_ring
    {IOCTL_ZORV_SET_PAUSE, 8, kAnyLength, false, SetPause},                             // scheduler
};

const ControlEntry* Find(ULONG code) {
  for (const ControlEntry& e : kControls) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

bool LengthFits(ULONG wanted, ULONG given) { return wanted == kAnyLength || wanted == given; }

}  // namespace

const ControlEntry* ControlEntries(size_t* count) {
  *count = sizeof kControls / sizeof kControls[0];
  return kControls;
}

NTSTATUS DispatchDeviceControl(DEVICE_OBJECT* device, IRP* irp) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  const IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
  const ControlEntry* entry = Find(s->Parameters.DeviceIoControl.IoControlCode);
  if (!entry) return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  if (!LengthFits(entry->inputLength, s->Parameters.DeviceIoControl.InputBufferLength) ||
      !LengthFits(entry->outputLength, s->Parameters.DeviceIoControl.OutputBufferLength) ||
      (entry->needsStarted && !InterlockedRead(&ext->Started))) {
    return CompleteRequest(irp, STATUS_INVALID_PARAMETER, 0);
  }
  ULONG_PTR information = 0;
  const NTSTATUS status = entry->handler(ext, irp, &information);
  if (status == STATUS_PENDING) return status;
  return CompleteRequest(irp, status, NT_SUCCESS(status) ? information : 0);
}

}  // namespace capdrv
