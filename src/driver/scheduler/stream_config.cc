/*
 * Switches a channel's main or sub stream on or off, resets every stream for a start, replaces the
 * encoder port layout and marks a stream for restart. Each enable path first updates the
 * scheduler's Enabled masks. ApplyEnable then zeroes the stream's counters under the encoder lock
 * with the ring lock nested inside it, sets the channel's capture enable from both streams'
 * settings, and finally refreshes the data masks under the config lock. The sub path arms the
 * encoder timer when it brings up the card's first stream, and the main path cancels it once no
 * main or sub stream is enabled.
 */
#include <cstring>

#include "driver/encoder/encoder_registers.h"
#include "driver/encoder_timer.h"
#include "driver/interrupts/interrupts.h"
#include "driver/live/live_paths.h"
#include "driver/scheduler/scheduler.h"
#include "driver/scheduler/stream_side.h"
#include "driver/stream_ring/stream_ring.h"

namespace capdrv {

namespace {

// The byte written over the encoder buffer and the stream ring block at each start.
constexpr UCHAR kStartFill = 0xAA;

bool StreamOn(DEVICE_EXTENSION* ext, ULONG channel) {
  return ext->MainConfig[channel].Enable || ext->SubConfig[channel].Enable;
}

// Called after ApplyEnable has released the encoder lock, so the config lock is never taken inside
// it here.
void UpdateDataMasksLocked(DEVICE_EXTENSION* ext, ULONG channel) {
  KIRQL old;
  KeAcquireSpinLock(&ext->ConfigLock, &old);
  UpdateChannelDataMasks(ext, channel);
  KeReleaseSpinLock(&ext->ConfigLock, old);
}

// A stream's counters zeroed and the channel's capture on while any of its
// streams is; the main stream also sets the next input buffer.
void ApplyEnable(ULONG c, const StreamSide& side, std::initializer_list<int> counters, DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderLock, &old);
  KeAcquireSpinLockAtDpcLevel(&ext->StreamRingLock);  // the unit sequence is the ring's
  for (int word : counters) Stat(ext, c, word) = 0;
  KeReleaseSpinLockFromDpcLevel(&ext->StreamRingLock);
  // Capture stays on while either stream is enabled: turning main off with sub still enabled
  // leaves it on.
  SetCaptureEnable(ext->Registers, ext->RegisterShadow, c, StreamOn(ext, c));
  if (!side.IsSub()) SetNextInputBuffer(c, ext);
  KeReleaseSpinLock(&ext->EncoderLock, old);
  UpdateDataMasksLocked(ext, c);
}

}  // namespace

void ResetStreamsForStart(DEVICE_EXTENSION* ext) {
  SchedulerState& s = ext->Scheduler;
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderLock, &old);
  KeAcquireSpinLockAtDpcLevel(&ext->StreamRingLock);  // the unit sequence is the ring's
  // Every channel's counters are cleared, and only the audio enable word is set back to 1.
  for (ZORV_CHANNEL_STATS& st : ext->Stats) {
    st = ZORV_CHANNEL_STATS{};
    st.Word[stats::kAudioEnable] = 1;
  }
  KeReleaseSpinLockFromDpcLevel(&ext->StreamRingLock);
  KeReleaseSpinLock(&ext->EncoderLock, old);
  // Only the main stream's Restart mask is set for all channels; both streams lose their keep-rate
  // bits.
  InterlockedOr(&s.Main.Restart, kAllChannels);
  InterlockedExchange(&s.Main.KeepRate, 0);
  InterlockedExchange(&s.Sub.KeepRate, 0);
  InterlockedExchange(&s.Main.Enabled, 0);
  InterlockedExchange(&s.Main.Ready, 0);
  StreamRingReset(ext);
  // Each buffer is filled only if it is allocated.
  if (ext->EncoderBuffer) std::memset(ext->EncoderBuffer, kStartFill, kEncoderBufferBytes);
  if (ext->StreamRingBlock) std::memset(ext->StreamRingBlock, kStartFill, kStreamRingBlockBytes);
}

void ApplyMainEnable(ULONG c, DEVICE_EXTENSION* ext) {
  if (c >= static_cast<ULONG>(kChannels)) return;
  SchedulerState& s = ext->Scheduler;
  if (ext->MainConfig[c].Enable) {
    InterlockedOr(&s.Main.Enabled, ChannelBit(c));
  } else {
    InterlockedAnd(&s.Main.Enabled, ~ChannelBit(c));
    // The timer is cancelled only when neither the main nor the sub mask has any bit left.
    if (!(InterlockedRead(&s.Main.Enabled) | InterlockedRead(&s.Sub.Enabled))) CancelEncoderTimer(ext);
  }
  ApplyEnable(c, MainSide(ext),
              {stats::kSequence, stats::kAudioUnits, stats::kMainFramesWritten, stats::kAudioBuffers,
               stats::kMainPicturesStarted},
              ext);
}

void ApplySubEnable(ULONG c, DEVICE_EXTENSION* ext) {
  if (c >= static_cast<ULONG>(kChannels)) return;
  SchedulerState& s = ext->Scheduler;
  if (ext->SubConfig[c].Enable) {
    // InterlockedOr returns the mask before the OR. With no main or sub bit set, enabling channel
    // 3 gives before = 0, so bit 3 of Ready is set and the timer is armed.
    const LONG before = InterlockedOr(&s.Sub.Enabled, ChannelBit(c)) | InterlockedRead(&s.Main.Enabled);
    if (!before) {  // the first stream of the card: nothing polls yet
      InterlockedOr(&s.Sub.Ready, ChannelBit(c));
      ArmEncoderTimer(ext);
    }
  } else {
    InterlockedAnd(&s.Sub.Enabled, ~ChannelBit(c));
  }
  ApplyEnable(c, SubSide(ext), {stats::kSubCounter39, stats::kSubCounter40, stats::kSubFramesWritten}, ext);
}

void ReplaceEncoderPortLayout(const ZORV_PORT_LAYOUT* layout, DEVICE_EXTENSION* ext) {
  SchedulerState& s = ext->Scheduler;
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderLock, &old);
  ext->EncoderLayout = *layout;
  // The exchange claims Busy. If it was free, the layout is programmed now and Busy is released;
  // otherwise it is left pending.
  if (!InterlockedExchange(&s.Busy, 1)) {
    ProgramEncoderPortLayout(&ext->EncoderLayout, ext);
    InterlockedExchange(&s.Busy, 0);
  } else {
    InterlockedExchange(&s.PortLayoutPending, 1);  // the running encode's done path programs it
  }
  KeReleaseSpinLock(&ext->EncoderLock, old);
}

void StartEnabledMainStream(ULONG c, DEVICE_EXTENSION* ext) {
  if (c >= static_cast<ULONG>(kChannels) || !ext->MainConfig[c].Enable) return;
  // The encoder is kicked only while the ring has not overflowed and the scheduler is not paused.
  // The timer is armed in either case.
  if (!InterlockedRead(&ext->Ring.Overflow) && !InterlockedRead(&ext->Scheduler.Pause)) KickEncoderLocked(ext);
  ArmEncoderTimer(ext);
}

// A restart for a new configuration starts the rate control afresh. Under the
// ring's lock: the end of an overflow sets keep bits from the restarts it sees.
void MarkStreamRestart(ULONG c, ULONG stream, DEVICE_EXTENSION* ext) {
  if (c >= static_cast<ULONG>(kChannels)) return;
  // SideOf returns the sub masks only for kStreamSub; any other value selects the main masks.
  StreamMasks* masks = SideOf(stream, ext).masks;
  KIRQL old;
  KeAcquireSpinLock(&ext->StreamRingLock, &old);
  InterlockedOr(&masks->Restart, ChannelBit(c));
  InterlockedAnd(&masks->KeepRate, ~ChannelBit(c));
  KeReleaseSpinLock(&ext->StreamRingLock, old);
}

}  // namespace capdrv
