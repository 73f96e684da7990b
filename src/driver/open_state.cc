#include "driver/later_steps.h"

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
  KIRQL old;
  KeAcquireSpinLock(&ext->EventLogLock, &old);
  ext->Events.LostCount = 0;
  KeReleaseSpinLock(&ext->EventLogLock, old);
  for (int c = 0; c < kChannels; ++c) {
    ext->MainConfig[c] = ZORV_ENCODER_CONFIG{};
    ext->SubConfig[c] = ZORV_ENCODER_CONFIG{};
  }
  ext->EncoderLayout = ZORV_PORT_LAYOUT{};
  ResetLaterOpenState(ext);
}

}  // namespace capdrv
