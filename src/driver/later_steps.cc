#include "driver/later_steps.h"

#include "driver/requests.h"

namespace capdrv {

void ResetLaterOpenState(DEVICE_EXTENSION* ext) {
  ResetStatusEvents(ext);
  for (ZORV_PREVIEW_CONFIG& preview : ext->PreviewConfig) preview = ZORV_PREVIEW_CONFIG{};
  ext->PreviewLayout = ZORV_PORT_LAYOUT{};
}
void ResetStartState(DEVICE_EXTENSION*) {}
void CancelParkedRequests(DEVICE_EXTENSION*) {}
IRP* TakeParkedEventRequest(DEVICE_EXTENSION*) { return nullptr; }

void InitSnapshotEngine(DEVICE_EXTENSION*) {}
void InitOsdDescriptors(DEVICE_EXTENSION*) {}

void OnAudioBuffer(ULONG, ULONG, PUCHAR, void*, ULONG, DEVICE_EXTENSION*) {}
void OnEncodeDone(ULONG, DEVICE_EXTENSION*) {}
void SnapshotTick(DEVICE_EXTENSION*) {}

void PollEncoder(PUCHAR, ULONG, DEVICE_EXTENSION*) {}

NTSTATUS DispatchDeviceControl(DEVICE_OBJECT*, IRP* irp) {
  return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

}  // namespace capdrv
