#include "driver/encoder_timer.h"

#include "driver/later_steps.h"
#include "driver/time_base.h"

namespace capdrv {

namespace {
constexpr LONGLONG kEncoderPeriod = -100000;  // 10 ms, relative, in 100 ns
}

void InitEncoderTimer(DEVICE_EXTENSION* ext) {
  StopEncoderTimer(ext);
  KeInitializeTimer(&ext->EncoderTimer);
  KeInitializeDpc(&ext->EncoderTimerDpcObject, EncoderTimerDpc, ext->DeviceObject);
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderTimerLock, &old);
  ext->EncoderTimerStopped = FALSE;
  KeReleaseSpinLock(&ext->EncoderTimerLock, old);
}

void ArmEncoderTimer(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderTimerLock, &old);
  if (!ext->EncoderTimerStopped) {
    KeSetTimer(&ext->EncoderTimer, MakeLargeInteger(kEncoderPeriod), &ext->EncoderTimerDpcObject);
  }
  KeReleaseSpinLock(&ext->EncoderTimerLock, old);
}

void StopEncoderTimer(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderTimerLock, &old);
  ext->EncoderTimerStopped = TRUE;
  KeCancelTimer(&ext->EncoderTimer);
  KeReleaseSpinLock(&ext->EncoderTimerLock, old);
  KeFlushQueuedDpcs();
}

void EncoderTimerDpc(KDPC*, void* deviceObject, void*, void*) {
  DEVICE_EXTENSION* ext = ExtensionOf(static_cast<DEVICE_OBJECT*>(deviceObject));
  PollEncoder(ext->Registers, GetMilliseconds(), ext);
  ArmEncoderTimer(ext);
}

}  // namespace capdrv
