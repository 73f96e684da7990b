#include "driver/later_steps.h"

namespace capdrv {

void ResetLaterOpenState(DEVICE_EXTENSION*) {}
void ResetStartState(DEVICE_EXTENSION* ext) { ext->Scheduler.RoundRobin = 0; }

void InitSnapshotEngine(DEVICE_EXTENSION*) {}
void InitOsdDescriptors(DEVICE_EXTENSION*) {}
void StopPreviewDma(DEVICE_EXTENSION*) {}

void OnAudioBuffer(ULONG, ULONG, PUCHAR, void*, ULONG, DEVICE_EXTENSION*) {}
void SnapshotTick(DEVICE_EXTENSION*) {}
void MotionResultsTick(DEVICE_EXTENSION*, ULONG) {}
void PreviewTick(DEVICE_EXTENSION*, ULONG) {}
void PollStatusEvents(DEVICE_EXTENSION*) {}

void UpdateOsd(DEVICE_EXTENSION*, ULONG, ULONG, ULONG) {}
void UpdateChannelDataMasks(DEVICE_EXTENSION*, ULONG) {}
void ProgramStoredPreviewLayout(DEVICE_EXTENSION*) {}
void MarkOsdForRedraw(DEVICE_EXTENSION*, ULONG) {}

}  // namespace capdrv
