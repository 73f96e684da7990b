#include "driver/later_steps.h"

#include "driver/osd/osd_engine.h"
#include "driver/requests.h"
#include "driver/snapshot/snapshot_engine.h"

namespace capdrv {

void ResetLaterOpenState(DEVICE_EXTENSION* ext) {
  ResetOsdOpenState(ext);
  ResetSnapshotOpenState(ext);
}
void ResetStartState(DEVICE_EXTENSION* ext) { ResetSnapshotStartState(ext); }
void CancelParkedRequests(DEVICE_EXTENSION*) {}
IRP* TakeParkedEventRequest(DEVICE_EXTENSION*) { return nullptr; }

void StopPreviewDma(DEVICE_EXTENSION*) {}

void OnAudioBuffer(ULONG, ULONG, PUCHAR, void*, ULONG, DEVICE_EXTENSION*) {}
void OnEncodeDone(ULONG, DEVICE_EXTENSION*) {}
void MotionResultsTick(DEVICE_EXTENSION*, ULONG) {}
void PreviewTick(DEVICE_EXTENSION*, ULONG) {}
void PollStatusEvents(DEVICE_EXTENSION*) {}

void PollEncoder(PUCHAR, ULONG, DEVICE_EXTENSION*) {}

NTSTATUS DispatchDeviceControl(DEVICE_OBJECT*, IRP* irp) {
  return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

}  // namespace capdrv
