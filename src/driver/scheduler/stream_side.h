// The main and the sub stream differ only in which masks, settings, rate
// states and counters they use: the scheduler's steps take one StreamSide.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

// A stream's counters in ZORV_CHANNEL_STATS.
struct StreamWords {
  int picturesStarted, gopCountdown, headerCountdown, ppsQp, referenceToggle, bitrate, framesWritten;
  int periodCounter, countCounter, period, count;
};

struct StreamSide : StreamWords {
  ULONG stream;       // kStreamMain or kStreamSub
  ULONG streamField;  // the stream ring's: 0 or 0x10
  StreamMasks* masks;
  LONG* currentChannel;
  ZORV_ENCODER_CONFIG* config;  // of the 16 channels
  RateState* rate;
  ULONG bufferBase;  // reference and reconstruction buffers: 0-1 main, 2-3 sub
  int sps, pps;      // parameter-set copies

  bool IsSub() const { return stream == kStreamSub; }
};

StreamSide MainSide(DEVICE_EXTENSION* ext);
StreamSide SubSide(DEVICE_EXTENSION* ext);
inline StreamSide SideOf(ULONG stream, DEVICE_EXTENSION* ext) {
  return stream == kStreamSub ? SubSide(ext) : MainSide(ext);
}

// Rate-control mode 2 calls nothing of the module.
constexpr ULONG kNoRateControl = 2;
constexpr ULONG kExtendedRateControl = 1;

// The channel's next input buffer (stats word 36): the one after the buffer
// its capture completed last. Caller holds the encoder lock.
void SetNextInputBuffer(ULONG channel, DEVICE_EXTENSION* ext);

inline ULONG& Stat(DEVICE_EXTENSION* ext, ULONG channel, int word) { return ext->Stats[channel].Word[word]; }
inline LONG ChannelBit(ULONG channel) { return static_cast<LONG>(1u << channel); }

}  // namespace capdrv
