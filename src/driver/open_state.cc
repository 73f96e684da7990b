/*
 * Puts the device extension back to what a new opener starts with, called from create after the
 * chip is brought up, while ResetTickCounters runs earlier in create. The encoder scheduler, the
 * capture and reset flags, the encoder and preview configurations and layouts, the status-event
 * record and the OSD and snapshot state all start over. Only the scheduler's reset count survives
 * from before.
 */
#include "driver/lifecycle.h"
#include "driver/motion/motion_paths.h"
#include "driver/osd/osd_engine.h"
#include "driver/snapshot/snapshot_engine.h"

namespace capdrv {

void ResetTickCounters(DEVICE_EXTENSION* ext) {
  InterlockedExchange(&ext->MotionTicks, 0);
  InterlockedExchange(&ext->StatusTicks, 0);
}

void ResetOpenState(DEVICE_EXTENSION* ext) {
  // The encoder-reset count is the device object's: it counts across opens.
  const ULONG resets = ext->Scheduler.ResetCount;
  ext->Scheduler = SchedulerState{};
  ext->Scheduler.ResetCount = resets;
  InterlockedExchange(&ext->DelayedCaptureEnable, 0);
  InterlockedExchange(&ext->DelayedCaptureTicks, 0);
  InterlockedExchange(&ext->EncoderResetFlag, 0);
  // The lost count is cleared under the event-log lock, the one its other users of the log take,
  // so no logger sees it half-written.
  KIRQL old;
  KeAcquireSpinLock(&ext->EventLogLock, &old);
  ext->Events.LostCount = 0;
  KeReleaseSpinLock(&ext->EventLogLock, old);
  for (int c = 0; c < kChannels; ++c) {
    ext->MainConfig[c] = ZORV_ENCODER_CONFIG{};
    ext->SubConfig[c] = ZORV_ENCODER_CONFIG{};
  }
  ext->EncoderLayout = ZORV_PORT_LAYOUT{};
  ext->CommandWords[2] = 1000;
  // Takes the motion lock itself and clears the record, its new mark and the last 0xE20 and 0xE24
  // values together.
  ResetStatusEvents(ext);
  for (ZORV_PREVIEW_CONFIG& preview : ext->PreviewConfig) preview = ZORV_PREVIEW_CONFIG{};
  ext->PreviewLayout = ZORV_PORT_LAYOUT{};
  ResetOsdOpenState(ext);
  ResetSnapshotOpenState(ext);
}

}  // namespace capdrv
