#include "driver/later_steps.h"

namespace capdrv {

void ResetLaterOpenState(DEVICE_EXTENSION* ext) {
  ResetStatusEvents(ext);
  for (ZORV_PREVIEW_CONFIG& preview : ext->PreviewConfig) preview = ZORV_PREVIEW_CONFIG{};
  ext->PreviewLayout = ZORV_PORT_LAYOUT{};
}
void ResetStartState(DEVICE_EXTENSION* ext) { ext->Scheduler.RoundRobin = 0; }

void InitSnapshotEngine(DEVICE_EXTENSION*) {}
void InitOsdDescriptors(DEVICE_EXTENSION*) {}

void SnapshotTick(DEVICE_EXTENSION*) {}

void UpdateOsd(DEVICE_EXTENSION*, ULONG, ULONG, ULONG) {}
void MarkOsdForRedraw(DEVICE_EXTENSION*, ULONG) {}

}  // namespace capdrv
