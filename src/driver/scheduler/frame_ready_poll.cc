/*
 * Finds newly captured pictures and decides which of them to encode. FrameReadyPoll compares each
 * channel's 2-bit filling field with the buffer that channel encodes next. For the first channel
 * in round-robin order with a new picture, it runs each enabled stream's decimation counters and
 * sets the Ready bits that KickEncoder consumes. SetFrameDecimation turns the stream frame rates
 * into the period and count those counters reload from, and writes them under the encoder lock
 * that the poll's callers also hold. Rounding works on the float's bits through FloatToInt.
 */
#include "driver/chip_access.h"
#include "driver/scheduler/scheduler.h"
#include "driver/scheduler/stream_side.h"

namespace capdrv {

namespace {

constexpr ULONG kRegFilling = 0x38;
constexpr ULONG kRegFillingHigh = 0x3C;

// Counts one finding of a new picture; true when it is to be encoded: the
// first K of every P findings.
bool Decimate(ULONG* s, const StreamSide& side) {
  // The counters are read signed, so a spent count of 0 or less skips the finding. Example with
  // P=3 and K=2: after a reload, the findings go taken, taken, skipped, and then both counters
  // reload.
  const bool taken = static_cast<LONG>(s[side.countCounter]) > 0;
  --s[side.countCounter];
  // From zeroed counters, the period counter wraps to -1 here, so the very first finding is
  // skipped and both counters load.
  if (static_cast<LONG>(--s[side.periodCounter]) <= 0) {
    s[side.periodCounter] = s[side.period];
    s[side.countCounter] = s[side.count];
  }
  return taken;
}

// round(x) as the decimation takes it: the integer part of x + 0.5.
ULONG Round(float x) {
  // Example: 25/8 = 3.125 becomes 3.625, which truncates to 3.
  const float y = x + 0.5f;
  ULONG bits;
  static_assert(sizeof bits == sizeof y);
  __builtin_memcpy(&bits, &y, sizeof bits);
  return static_cast<ULONG>(FloatToInt(bits));
}

struct Decimation {
  ULONG period;
  ULONG count;
};

Decimation DecimationFor(ULONG f, ULONG d) {
  if (d == 0) d = 1;
  // A stream at or above the channel's rate takes every picture, and a rate of zero counts as 1.
  if (d >= f) return {1, 1};
  // Under half the frames: one of every round(f/d). Example: f=25, d=8 gives 8 < 13, so period 3
  // and count 1.
  if (d < (f + 1) / 2) return {Round(static_cast<float>(f) / static_cast<float>(d)), 1};
  // Half the frames or more: skip one of every round(f/(f-d)). Example: f=25, d=20 gives 25/5 = 5,
  // so 4 of every 5 are taken.
  const ULONG p = Round(static_cast<float>(f) / static_cast<float>(f - d));
  return {p, p - 1};
}

}  // namespace

LONG FloatToInt(ULONG bits) {
  const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127;
  const bool negative = (bits >> 31) != 0;
  // Magnitudes below 1 give 0, and exponents above 30, infinity and NaN included, saturate.
  if (exponent < 0) return 0;
  if (exponent > 30) return negative ? static_cast<LONG>(0x80000000u) : 0x7FFFFFFF;
  const ULONG mantissa = (bits & 0x7FFFFF) | 0x800000;
  const ULONG value = exponent >= 23 ? mantissa << (exponent - 23) : mantissa >> (23 - exponent);
  return negative ? -static_cast<LONG>(value) : static_cast<LONG>(value);
}

ULONG FrameReadyPoll(PUCHAR registers, DEVICE_EXTENSION* ext) {
  SchedulerState& s = ext->Scheduler;
  // Ready bits left over mean no new poll; each finding waits for a pick first.
  if (InterlockedRead(&s.Main.Ready) | InterlockedRead(&s.Sub.Ready)) {
    return static_cast<ULONG>(InterlockedRead(&s.Main.Ready));
  }
  const ULONG filling = ReadRegister(registers, kRegFilling) | ReadRegister(registers, kRegFillingHigh) << 16;
  const LONG mainOn = InterlockedRead(&s.Main.Enabled);
  const LONG subOn = InterlockedRead(&s.Sub.Enabled);
  const StreamSide main = MainSide(ext);
  const StreamSide sub = SubSide(ext);
  LONG mainFound = 0;
  LONG subFound = 0;
  for (ULONG i = 1; i <= kChannels; ++i) {
    // The scan starts after the channel visited last and looks at each channel once. RoundRobin
    // follows every enabled channel looked at, so the next poll resumes past it. Channel 5's
    // field, for example, is bits 10-11.
    const ULONG c = (s.RoundRobin + i) % kChannels;
    const LONG bit = ChannelBit(c);
    if (!((mainOn | subOn) & bit)) continue;
    s.RoundRobin = c;
    // The buffer the chip fills is the one the channel encodes next: nothing new yet.
    if (((filling >> (2 * c)) & 3) == Stat(ext, c, stats::kNextInputBuffer)) continue;
    ULONG* st = ext->Stats[c].Word;
    // Only the first channel with a new picture is decimated; the break leaves the rest to later
    // polls.
    if ((mainOn & bit) && Decimate(st, main)) mainFound |= bit;
    if ((subOn & bit) && Decimate(st, sub)) subFound |= bit;
    break;
  }
  if (mainOn) InterlockedOr(&s.Main.Ready, mainFound);
  if (subOn) InterlockedOr(&s.Sub.Ready, subFound);
  // Setting Alternation to 1 makes the next kick try the main stream first.
  InterlockedExchange(&s.Alternation, 1);
  return static_cast<ULONG>(InterlockedRead(&s.Main.Ready));
}

void SetFrameDecimation(ULONG channel, DEVICE_EXTENSION* ext) {
  if (channel >= static_cast<ULONG>(kChannels)) return;
  SchedulerState& s = ext->Scheduler;
  const LONG bit = ChannelBit(channel);
  const bool mainOn = InterlockedRead(&s.Main.Enabled) & bit;
  const bool subOn = InterlockedRead(&s.Sub.Enabled) & bit;
  const ULONG mainRate = ext->MainConfig[channel].FrameRate;
  const ULONG subRate = ext->SubConfig[channel].FrameRate;
  ULONG f = mainRate;
  // f is the channel's rate: that of the only enabled stream, or the faster one when both are on.
  // Each stream's decimation is relative to f.
  if (subOn && !mainOn) f = subRate;
  if (mainOn && subOn && subRate > mainRate) f = subRate;
  const Decimation mainDecimation = DecimationFor(f, mainRate);
  const Decimation subDecimation = DecimationFor(f, subRate);
  KIRQL old;
  // Only the period and count change here, under the lock the poll runs under. The running
  // counters pick up the new values at their next reload.
  KeAcquireSpinLock(&ext->EncoderLock, &old);
  ULONG* st = ext->Stats[channel].Word;
  if (mainOn) {
    st[stats::kMainPeriod] = mainDecimation.period;
    st[stats::kMainCount] = mainDecimation.count;
  }
  if (subOn) {
    st[stats::kSubPeriod] = subDecimation.period;
    st[stats::kSubCount] = subDecimation.count;
  }
  KeReleaseSpinLock(&ext->EncoderLock, old);
}

}  // namespace capdrv
