/*
 * Resets the per-open and per-START state that reaches beyond the live paths: command block,
 * status events, preview settings and layout, on-screen display and snapshot state.
 */
#include "driver/later_steps.h"

#include "driver/osd/osd_engine.h"
#include "driver/snapshot/snapshot_engine.h"

namespace capdrv {

void ResetLaterOpenState(DEVICE_EXTENSION* ext) {
  ext->CommandWords[2] = 1000;
  ResetStatusEvents(ext);
  // Value-initialising clears each channel's Enabled flag, so no channel previews until its
  // settings are written again.
  for (ZORV_PREVIEW_CONFIG& preview : ext->PreviewConfig) preview = ZORV_PREVIEW_CONFIG{};
  ext->PreviewLayout = ZORV_PORT_LAYOUT{};
  ResetOsdOpenState(ext);
  ResetSnapshotOpenState(ext);
}
void ResetStartState(DEVICE_EXTENSION* ext) {
  ext->Scheduler.RoundRobin = 0;
  ResetSnapshotStartState(ext);
}

}  // namespace capdrv
