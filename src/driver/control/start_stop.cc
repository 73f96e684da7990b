// START and STOP. START first brings everything that runs to a halt (capture,
// the encoder timer, a running encode, the deferred calls), so that no
// deferred call meets the counts and rings half reset, then gives every
// channel its defaults and sets the started flag. STOP switches capture off
// and cancels the waiting requests but the picture capture.
#include <cstring>

#include "driver/bringup/bring_up.h"
#include "driver/control/control_handlers.h"
#include "driver/control/spin_lock_held.h"
#include "driver/encoder_timer.h"
#include "driver/interrupts/interrupts.h"
#include "driver/live/live_paths.h"
#include "driver/parked_requests.h"
#include "driver/scheduler/scheduler.h"

namespace capdrv {

namespace {

constexpr LONGLONG kBusyRetry = -20000;  // 2 ms, relative, in 100 ns
constexpr int kBusyRetries = 50;         // an encode that does not end in 100 ms has hung

// Takes the encoder's busy flag once the running encode has ended; an encoder
// that hangs gives up its flag after the retries. Passive level.
void TakeEncoder(DEVICE_EXTENSION* ext) {
  for (int i = 0; i < kBusyRetries; ++i) {
    if (!InterlockedExchange(&ext->Scheduler.Busy, 1)) return;
    const LARGE_INTEGER retry = MakeLargeInteger(kBusyRetry);
    KeDelayExecutionThread(&retry);
  }
}

void HaltStreams(DEVICE_EXTENSION* ext) {
  SchedulerState& s = ext->Scheduler;
  InterlockedExchange(&s.Main.Enabled, 0);
  InterlockedExchange(&s.Sub.Enabled, 0);  // no sub stream runs on zeroed decimation
  InterlockedExchange(&s.Main.Ready, 0);
  InterlockedExchange(&s.Sub.Ready, 0);
  CancelEncoderTimer(ext);
  InterlockedExchange(&ext->DelayedCaptureEnable, 0);
  DisableAllChannels(ext);
  TakeEncoder(ext);
  KeFlushQueuedDpcs();
}

void MainDefaults(ZORV_ENCODER_CONFIG& main) {
  main.Resolution = 6;
  main.RateControlMode = 0;
  main.Bitrate = 2000000;
  main.QpI = main.QpP = main.QpThird = 28;
  main.GopLength = 25;
  main.HeaderInterval = 15000;
  main.FrameRate = 25;  // the 625-line standard's most
  main.AudioMode = 1;
  main.Option14 = main.Option15 = 3;
}

void ChannelDefaults(DEVICE_EXTENSION* ext, int c) {
  ZORV_ENCODER_CONFIG& main = ext->MainConfig[c];
  MainDefaults(main);
  ZORV_ENCODER_CONFIG& sub = ext->SubConfig[c];
  sub = main;
  sub.Resolution = 3;
  sub.RateControlMode = 0;
  ZORV_PREVIEW_CONFIG& preview = ext->PreviewConfig[c];
  preview.SizeCode = 6;
  preview.DeliveryMode = 1;
  preview.FrameRate = 25;
  ZORV_VIDEO_INPUT_CONFIG& input = ext->VideoInput[c];
  input.Standard = kStandard625;
  for (ULONG& a : input.Adjustment) a = 128;
  input.Kept7 = 128;
  input.SampleRate = 8000;
}

void ZeroInterruptCounters(DEVICE_EXTENSION* ext) {
  std::memset(ext->InterruptCounters, 0, sizeof ext->InterruptCounters);
}

void ResetCounts(DEVICE_EXTENSION* ext) {
  {
    SpinLockHeld held(&ext->EventLogLock);
    EventLogResetCounts(&ext->Events);
  }
  {
    SpinLockHeld held(&ext->MotionLock);
    ext->Motion = MotionRing{};
  }
  SynchronizeWithInterrupt(ext, ZeroInterruptCounters);
  LiveMasks& live = ext->Live;
  {
    SpinLockHeld held(&ext->ConfigLock);
    live.LiveAudio = live.InStreamAudio = live.PreviewEnabled = 0;
  }
  InterlockedExchange(&live.LiveAudioReady, 0);
  InterlockedExchange(&live.PreviewReady, 0);
}

void FillBuffers(DEVICE_EXTENSION* ext) {
  if (ext->SnapshotBuffer) std::memset(ext->SnapshotBuffer, 0, kSnapshotBufferBytes);
  for (int c = 0; c < kChannels; ++c) {
    if (ext->PreviewBuffer[0][c]) std::memset(ext->PreviewBuffer[0][c], 0x00, kPreviewBufferBytes);
    if (ext->PreviewBuffer[1][c]) std::memset(ext->PreviewBuffer[1][c], 0xFF, kPreviewBufferBytes);
  }
}

}  // namespace

NTSTATUS StartCapture(DEVICE_EXTENSION* ext, IRP*, ULONG_PTR* information) {
  HaltStreams(ext);
  {
    SpinLockHeld held(&ext->EncoderLock);
    for (int c = 0; c < kChannels; ++c) ChannelDefaults(ext, c);
  }
  SetStandard625(0, ext->Registers);  // the standard the defaults store
  ResetStreamsForStart(ext);
  ResetLiveRecords(ext);
  ResetCounts(ext);
  FillBuffers(ext);
  ProgramStoredPreviewLayout(ext);
  InterlockedExchange(&ext->ManualEncode, 0);
  InterlockedExchange(&ext->Scheduler.Busy, 0);
  InterlockedExchange(&ext->Started, 1);
  *information = 0;
  return STATUS_SUCCESS;
}

NTSTATUS StopCapture(DEVICE_EXTENSION* ext, IRP*, ULONG_PTR* information) {
  InterlockedExchange(&ext->Started, 0);
  DisableAllChannels(ext);
  CancelParkedRequests(ext);
  *information = 0;
  return STATUS_SUCCESS;
}

}  // namespace capdrv
