/*
 * Chooses which channel and stream the encoder takes next, and starts it. KickEncoder claims the
 * busy flag, alternates which stream it asks first, and falls back to the other. PickStream scans
 * that stream's ready mask round-robin, publishes the channel and stream, restarts the stream if
 * it is marked, and calls StartFrame. The busy flag stays set until the encode-done path clears
 * it, or is released here when nothing was picked.
 */
#include "driver/picture_tables.h"
#include "driver/scheduler/scheduler.h"
#include "driver/scheduler/start_frame.h"
#include "driver/scheduler/stream_side.h"

namespace capdrv {

namespace {

// A restart: parameter sets and an I picture now, the bit rate reloaded and,
// unless the restart keeps it, the rate control started afresh.
void RestartStream(ULONG c, const StreamSide& side, DEVICE_EXTENSION* ext) {
  const LONG bit = ChannelBit(c);
  const ZORV_ENCODER_CONFIG& cfg = side.config[c];
  Stat(ext, c, side.gopCountdown) = 0;
  Stat(ext, c, side.headerCountdown) = 0;
  Stat(ext, c, side.bitrate) = cfg.Bitrate;
  // KeepRate holds for one restart only: this restart consumes it.
  if (InterlockedRead(&side.masks->KeepRate) & bit) {
    InterlockedAnd(&side.masks->KeepRate, ~bit);
  } else if (cfg.RateControlMode != kNoRateControl) {
    RateState* rs = &side.rate[c];
    const SchedulerState& s = ext->Scheduler;
    rate::Word(rs, rate::kIntervalMs) = rate::kIntervalBeforeInit;
    if (cfg.RateControlMode == kExtendedRateControl) {
      rate::InitExt(rs, s.Width, s.Height, cfg.Bitrate, cfg.FrameRate, cfg.GopLength, cfg.RateControlParameter);
    } else {
      rate::Init(rs, s.Width, s.Height, cfg.Bitrate, cfg.FrameRate, cfg.GopLength);
    }
    // After init, the QP word starts at the I-picture QP.
    rate::Word(rs, rate::kQp) = cfg.QpI;
  }
  InterlockedAnd(&side.masks->Restart, ~bit);
}

LONG PickStream(const StreamSide& side, DEVICE_EXTENSION* ext) {
  SchedulerState& s = ext->Scheduler;
  const ULONG current = static_cast<ULONG>(InterlockedRead(side.currentChannel));
  LONG picked = -1;
  // The turn ends on the current channel itself (i = kChannels), so that channel can be picked
  // again when it is the only one ready.
  for (ULONG i = 1; i <= kChannels && picked < 0; ++i) {
    const ULONG c = (current + i) % kChannels;
    const LONG bit = ChannelBit(c);
    if ((InterlockedRead(&side.masks->Ready) & bit) && (InterlockedRead(&side.masks->Enabled) & bit)) {
      picked = static_cast<LONG>(c);
    } else {
      InterlockedAnd(&side.masks->Ready, ~bit);  // a stream switched off meanwhile
    }
  }
  if (picked < 0) return -1;
  const ULONG c = static_cast<ULONG>(picked);
  ++Stat(ext, c, side.picturesStarted);
  s.RoundRobin = c;
  InterlockedExchange(side.currentChannel, picked);
  InterlockedExchange(&s.CurrentStream, static_cast<LONG>(side.stream));
  // Width and height are set before the restart and StartFrame, because the rate control's init,
  // the scaler and the macroblock counts read them.
  const PictureSize size = PictureSizeFor(ext->VideoInput[c].Standard, side.config[c].Resolution);
  s.Width = size.width;
  s.Height = size.height;
  if (InterlockedRead(&side.masks->Restart) & ChannelBit(c)) RestartStream(c, side, ext);
  InterlockedAnd(&side.masks->Ready, ~ChannelBit(c));
  StartFrame(c, side, ext);
  return picked;
}

}  // namespace

void KickEncoder(DEVICE_EXTENSION* ext) {
  SchedulerState& s = ext->Scheduler;
  if (InterlockedExchange(&s.Busy, 1)) return;
  // The value before the increment decides: odd tries main first. Example: 1 after a poll gives
  // main, and the next kick sees 2 and tries sub.
  const bool mainFirst = (InterlockedIncrement(&s.Alternation) - 1) & 1;
  LONG c = mainFirst ? PickMainStream(ext) : PickSubStream(ext);
  if (c < 0) c = mainFirst ? PickSubStream(ext) : PickMainStream(ext);
  // If nothing was picked, the claim is released; after a pick the flag stays set until the encode
  // is done.
  if (c < 0) InterlockedExchange(&s.Busy, 0);
}

void KickEncoderLocked(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderLock, &old);
  KickEncoder(ext);
  KeReleaseSpinLock(&ext->EncoderLock, old);
}

LONG PickMainStream(DEVICE_EXTENSION* ext) { return PickStream(MainSide(ext), ext); }
LONG PickSubStream(DEVICE_EXTENSION* ext) { return PickStream(SubSide(ext), ext); }

}  // namespace capdrv
