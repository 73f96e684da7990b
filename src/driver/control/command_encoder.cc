// The command block's encoder sub-commands: the capture switch with the
// encoder timer, a hand-started encode and its result, forced key frames and
// parameter sets, copies of the parameter sets and statistics, the audio
// enable and the encoder reset. What the scheduler keeps is read and changed
// under the encoder lock, as the scheduler itself does.
#include "driver/control/command_block.h"
#include "driver/control/spin_lock_held.h"
#include "driver/encoder/encoder_registers.h"
#include "driver/encoder_timer.h"
#include "driver/scheduler/scheduler.h"
#include "driver/scheduler/stream_side.h"
#include "driver/time_base.h"

namespace capdrv {

namespace {

constexpr ULONG kPayloadMask = 0xFFFFF;
constexpr ULONG kSmallPictureFlag = 0x830;  // resolution code 1
constexpr ULONG kLargePictureFlag = 0x320;
constexpr int kParameterSetWord = 2;

NTSTATUS ZeroStats(Command& c, std::initializer_list<int> words) {
  SpinLockHeld held(&c.ext->EncoderLock);
  for (int w : words) Stat(c.ext, c.channel, w) = 0;
  return STATUS_SUCCESS;
}

// w[2] its length in whole words' bytes, w[3]-w[6] its first 16 bytes.
NTSTATUS CopyParameterSet(Command& c, int copy) {
  SpinLockHeld held(&c.ext->EncoderLock);
  const ParameterSetCopy& set = c.ext->ParameterSets[c.channel][copy];
  c.SetWord(kParameterSetWord, set.Length);
  std::memcpy(c.record + 4 * (kParameterSetWord + 1), set.Bytes, sizeof set.Bytes);
  return STATUS_SUCCESS;
}

ULONG LostEvents(DEVICE_EXTENSION* ext) {
  SpinLockHeld held(&ext->EventLogLock);
  return ext->Events.LostCount;
}

// The statistics both streams report alike: w[5], w[10], w[11] and w[12]-w[21].
void CommonStatistics(Command& c, const ULONG* st, ULONG lost) {
  c.SetWord(5, st[stats::kUnitsDropped]);
  c.SetWord(10, st[11]);
  c.SetWord(11, lost);
  for (int w = 12; w <= 21; ++w) c.SetWord(w, st[w]);
}

}  // namespace

NTSTATUS CaptureSwitch(Command& c) {
  const bool on = c.Word(2) != 0;
  if (on) ArmEncoderTimer(c.ext);
  else CancelEncoderTimer(c.ext);
  SpinLockHeld held(&c.ext->EncoderLock);  // the capture mask's copy is the scheduler's too
  SetCaptureEnable(c.ext->Registers, c.ext->RegisterShadow, c.channel, on);
  return STATUS_SUCCESS;
}

// Only while no stream is on, and it takes the encoder's busy flag (the
// encode-done path gives it back): a scheduled encode would have its
// registers overwritten. The size is at most the card's largest picture:
// a larger one runs the encoder's output past its buffer.
NTSTATUS HandEncode(Command& c) {
  DEVICE_EXTENSION* ext = c.ext;
  SchedulerState& s = ext->Scheduler;
  const ULONG widthMbs = c.Word(5);
  const ULONG heightMbs = c.Word(6);
  if (widthMbs == 0 || heightMbs == 0 || widthMbs > kMaxWidthMbs || heightMbs > kMaxHeightMbs) {
    return STATUS_INVALID_PARAMETER;
  }
  SpinLockHeld held(&ext->EncoderLock);
  ext->HandEncodeTime = GetMilliseconds();
  if (InterlockedRead(&s.Main.Enabled) || InterlockedRead(&s.Sub.Enabled)) return STATUS_SUCCESS;
  if (InterlockedExchange(&s.Busy, 1)) return STATUS_SUCCESS;
  InterlockedExchange(&s.CurrentMainChannel, static_cast<LONG>(c.channel));
  InterlockedExchange(&ext->ManualEncode, 1);
  EncodeFrame frame{};
  frame.channel = c.channel;
  frame.inputBuffer = c.Word(2);
  frame.referenceBuffer = c.Word(3);
  frame.reconstructionBuffer = c.Word(4);
  frame.widthMbs = widthMbs;
  frame.heightMbs = heightMbs;
  frame.headerBits = c.Word(9);
  frame.qp = c.Word(10) > kMaxQp ? kMaxQp : c.Word(10);
  frame.sliceKind = c.Word(11);
  frame.option15 = c.Word(12);
  frame.resolutionFlag = ext->MainConfig[c.channel].Resolution == 1 ? kSmallPictureFlag : kLargePictureFlag;
  frame.sub = static_cast<ULONG>(InterlockedRead(&s.CurrentStream));
  ProgramEncoderFrame(ext->Registers, ext->RegisterShadow, frame);
  return STATUS_SUCCESS;
}

NTSTATUS LastEncodeResult(Command& c) {
  DEVICE_EXTENSION* ext = c.ext;
  SpinLockHeld held(&ext->EncoderLock);
  const EncoderResult result = ReadEncoderResult(ext->Registers);
  c.SetWord(2, UserAddressWord(&ext->EncoderBufferUser));
  c.SetWord(3, ((result.bits + 32) / 32 * 4) & kPayloadMask);
  c.SetWord(4, result.bits);
  c.SetWord(5, result.statisticA);
  c.SetWord(6, result.statisticB);
  c.SetWord(7, ext->HandEncodeTime);
  c.SetWord(8, ext->Scheduler.EncodeDoneTime);
  return STATUS_SUCCESS;
}

NTSTATUS ForceMainKeyFrame(Command& c) { return ZeroStats(c, {stats::kMainGopCountdown}); }
NTSTATUS ForceMainHeaders(Command& c) { return ZeroStats(c, {stats::kMainHeaderCountdown, stats::kMainGopCountdown}); }
NTSTATUS ForceSubKeyFrame(Command& c) { return ZeroStats(c, {stats::kSubGopCountdown}); }
NTSTATUS ForceSubHeaders(Command& c) { return ZeroStats(c, {stats::kSubHeaderCountdown, stats::kSubGopCountdown}); }

NTSTATUS MainSps(Command& c) { return CopyParameterSet(c, kMainSps); }
NTSTATUS MainPps(Command& c) { return CopyParameterSet(c, kMainPps); }
NTSTATUS SubSps(Command& c) { return CopyParameterSet(c, kSubSps); }
NTSTATUS SubPps(Command& c) { return CopyParameterSet(c, kSubPps); }

NTSTATUS MainStatistics(Command& c) {
  const ULONG lost = LostEvents(c.ext);
  SpinLockHeld held(&c.ext->EncoderLock);
  const ULONG* st = c.ext->Stats[c.channel].Word;
  c.SetWord(2, st[stats::kMainFramesWritten]);
  c.SetWord(3, st[stats::kAudioUnits]);
  c.SetWord(4, st[stats::kMainPicturesStarted] - st[stats::kMainFramesWritten]);
  c.SetWord(6, st[stats::kMainBitRateResult]);
  c.SetWord(7, st[stats::kMainFrameRateResult]);
  c.SetWord(8, st[stats::kMainWindowLength]);
  c.SetWord(9, st[stats::kMainLastWindowUnits]);
  CommonStatistics(c, st, lost);
  return STATUS_SUCCESS;
}

NTSTATUS SubStatistics(Command& c) {
  const ULONG lost = LostEvents(c.ext);
  SpinLockHeld held(&c.ext->EncoderLock);
  const ULONG* st = c.ext->Stats[c.channel].Word;
  c.SetWord(2, st[stats::kSubFramesWritten]);
  c.SetWord(3, st[stats::kSubCounter40]);
  c.SetWord(4, st[stats::kSubPicturesStarted] - st[stats::kSubFramesWritten]);
  c.SetWord(6, st[stats::kSubBitRateResult]);
  c.SetWord(7, st[stats::kSubFrameRateResult]);
  CommonStatistics(c, st, lost);
  return STATUS_SUCCESS;
}

NTSTATUS ResetCount(Command& c) {
  c.SetWord(2, static_cast<ULONG>(InterlockedRead(reinterpret_cast<volatile LONG*>(&c.ext->Scheduler.ResetCount))));
  return STATUS_SUCCESS;
}

NTSTATUS ResetEncoderCommand(Command& c) {
  ResetEncoder(c.ext);
  return STATUS_SUCCESS;
}

NTSTATUS AudioEnable(Command& c) {
  SpinLockHeld held(&c.ext->EncoderLock);
  Stat(c.ext, c.channel, stats::kAudioEnable) = c.Word(2);
  return STATUS_SUCCESS;
}

}  // namespace capdrv
