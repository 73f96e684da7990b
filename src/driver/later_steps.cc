#include "driver/later_steps.h"

#include <cstring>

#include "driver/osd/osd_engine.h"
#include "driver/snapshot/snapshot_engine.h"

namespace capdrv {

void ResetLaterOpenState(DEVICE_EXTENSION* ext) {
  ext->CommandWords[2] = 1000;
  ResetOsdOpenState(ext);
  ResetSnapshotOpenState(ext);
}
void ResetStartState(DEVICE_EXTENSION* ext) {
  ext->Scheduler.RoundRobin = 0;
  ResetSnapshotStartState(ext);
}

void StopPreviewDma(DEVICE_EXTENSION*) {}

void OnAudioBuffer(ULONG, ULONG, PUCHAR, void*, ULONG, DEVICE_EXTENSION*) {}
void MotionResultsTick(DEVICE_EXTENSION*, ULONG) {}
void PreviewTick(DEVICE_EXTENSION*, ULONG) {}
void PollStatusEvents(DEVICE_EXTENSION*) {}

void UpdateChannelDataMasks(DEVICE_EXTENSION*, ULONG) {}
void ProgramStoredPreviewLayout(DEVICE_EXTENSION*) {}

void ResetLiveRecords(DEVICE_EXTENSION*) {}
// The records are not built yet: the requests get zero bytes of the size.
static ULONG ZeroRecord(IRP* irp, ULONG bytes) {
  std::memset(irp->AssociatedIrp.SystemBuffer, 0, bytes);
  return bytes;
}
ULONG CopyLiveAudioRecord(ULONG, IRP* irp, DEVICE_EXTENSION*) { return ZeroRecord(irp, 40); }
ULONG CopyPreviewRecord(ULONG, IRP* irp, DEVICE_EXTENSION*) { return ZeroRecord(irp, 40); }

}  // namespace capdrv
