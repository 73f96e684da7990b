/*
 * Polls the encoder every 10 ms with a one-shot timer that its DPC re-arms after each poll. Two
 * flags under EncoderTimerLock block the re-arm. Cancelled lasts until the next ArmEncoderTimer,
 * and Stopped lasts until InitEncoderTimer.
 */
#include "driver/encoder_timer.h"

#include "driver/scheduler/scheduler.h"
#include "driver/time_base.h"

namespace capdrv {

namespace {

constexpr LONGLONG kEncoderPeriod = -100000;  // 10 ms, relative, in 100 ns

// Sets the timer for 10 ms from now, unless it is stopped or (for the DPC's
// re-arm) cancelled.
void SetEncoderTimer(DEVICE_EXTENSION* ext, bool fromDpc) {
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderTimerLock, &old);
  // Only an arm from outside the DPC lifts a cancel, so a DPC already running cannot undo
  // CancelEncoderTimer.
  if (!fromDpc) ext->EncoderTimerCancelled = FALSE;
  if (!ext->EncoderTimerStopped && !ext->EncoderTimerCancelled) {
    KeSetTimer(&ext->EncoderTimer, MakeLargeInteger(kEncoderPeriod), &ext->EncoderTimerDpcObject);
  }
  KeReleaseSpinLock(&ext->EncoderTimerLock, old);
}

}  // namespace

void InitEncoderTimer(DEVICE_EXTENSION* ext) {
  StopEncoderTimer(ext);
  KeInitializeTimer(&ext->EncoderTimer);
  KeInitializeDpc(&ext->EncoderTimerDpcObject, EncoderTimerDpc, ext->DeviceObject);
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderTimerLock, &old);
  ext->EncoderTimerStopped = FALSE;
  ext->EncoderTimerCancelled = FALSE;
  KeReleaseSpinLock(&ext->EncoderTimerLock, old);
}

void ArmEncoderTimer(DEVICE_EXTENSION* ext) { SetEncoderTimer(ext, false); }

void CancelEncoderTimer(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderTimerLock, &old);
  ext->EncoderTimerCancelled = TRUE;
  // The cancel runs under the lock, so a DPC's re-arm either happens before it or sees the flag
  // and skips.
  KeCancelTimer(&ext->EncoderTimer);
  KeReleaseSpinLock(&ext->EncoderTimerLock, old);
}

void StopEncoderTimer(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderTimerLock, &old);
  ext->EncoderTimerStopped = TRUE;
  KeCancelTimer(&ext->EncoderTimer);
  KeReleaseSpinLock(&ext->EncoderTimerLock, old);
  // Once the flush returns, no queued DPC can still poll, and any DPC that ran after the flag was
  // set did not re-arm.
  KeFlushQueuedDpcs();
}

void EncoderTimerDpc(KDPC*, void* deviceObject, void*, void*) {
  DEVICE_EXTENSION* ext = ExtensionOf(static_cast<DEVICE_OBJECT*>(deviceObject));
  PollEncoder(ext->Registers, GetMilliseconds(), ext);
  // The re-arm comes after the poll, so polls never overlap and each 10 ms period counts from the
  // re-arm.
  SetEncoderTimer(ext, true);
}

}  // namespace capdrv
