#include "driver/scheduler/scheduler.h"
#include "zorv_le.h"

namespace capdrv {

namespace {

bool MayStart(DEVICE_EXTENSION* ext) {
  const SchedulerState& s = ext->Scheduler;
  return (InterlockedRead(&s.Main.Ready) | InterlockedRead(&s.Sub.Ready)) && !InterlockedRead(&ext->Ring.Overflow) &&
         !InterlockedRead(&s.Pause);
}

}  // namespace

void PollEncoder(PUCHAR registers, ULONG, DEVICE_EXTENSION* ext) {
  // The poll too runs under the encoder lock: the decimation counters it
  // moves are the encode-done path's as well.
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderLock, &old);
  if (!InterlockedRead(&ext->Scheduler.Busy)) {
    FrameReadyPoll(registers, ext);
    if (MayStart(ext)) KickEncoder(ext);
  }
  KeReleaseSpinLock(&ext->EncoderLock, old);
}

NTSTATUS SetPause(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  const auto* in = static_cast<const uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  InterlockedExchange(&ext->Scheduler.Pause, static_cast<LONG>(zorv::LoadLE32(in + 4)));
  *information = 0;
  return STATUS_SUCCESS;
}

}  // namespace capdrv
