#include "driver/later_steps.h"

#include "driver/osd/osd_engine.h"
#include "driver/snapshot/snapshot_engine.h"

namespace capdrv {

void ResetLaterOpenState(DEVICE_EXTENSION* ext) {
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

}  // namespace capdrv
