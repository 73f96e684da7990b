// The encoder scheduler's state in the device extension: the channel masks,
// the busy flag that claims the one encoder, what the running encode is, and
// the parameter sets last written per channel.
//
// The masks, the busy flag, the pause flag and the current stream and
// channels are changed with interlocked operations: the configuration
// requests, the timer's poll and the encode-done DPC touch them at once, and
// the interrupt routine reads which channel's encode runs. The rest is
// changed under the encoder lock.
#pragma once

#include "platform/kernel/ntdef.h"

namespace capdrv {

using kernel::LONG;
using kernel::UCHAR;
using kernel::ULONG;

constexpr ULONG kStreamMain = 0;
constexpr ULONG kStreamSub = 1;
constexpr ULONG kAllChannels = 0xFFFF;
constexpr int kSliceHeaderBytes = 16;

// Channel masks: bit c for channel c.
struct StreamMasks {
  LONG Enabled;    // switched on by the configuration requests
  LONG Ready;      // a new picture to encode
  LONG Restart;    // the next pick starts the stream afresh
  LONG KeepRate;   // a restart that keeps the rate control
};

struct SchedulerState {
  // Read by the interrupt routine.
  LONG CurrentStream;  // kStreamMain or kStreamSub
  LONG CurrentMainChannel;
  LONG CurrentSubChannel;

  StreamMasks Main;
  StreamMasks Sub;
  LONG Busy;         // 1 while an encode is being started or runs
  LONG Alternation;  // odd: the next kick tries the main stream first
  LONG Pause;        // set by SET_PAUSE: no encode starts
  LONG PortLayoutPending;
  LONG Resetting;  // an encoder reset runs: encode-done events are stale

  ULONG RoundRobin;
  ULONG SliceKind;  // 2 I, 3 P
  ULONG Width;
  ULONG Height;
  UCHAR SliceHeader[kSliceHeaderBytes];
  ULONG SliceHeaderBits;
  ULONG PayloadLength;
  ULONG EncodeDoneTime;
  ULONG PreviousFrameStart[16][2];  // per channel and stream
  ULONG ResetCount;

  // idr_pic_id of each stream: an IDR picture right after another one
  // written to the ring takes the other value.
  ULONG IdrPicId;  // of the picture being encoded
  UCHAR LastWrittenWasIdr[16][2];
  UCHAR LastIdrPicId[16][2];
};

// The parameter sets last written: per channel the main SPS, the sub SPS, the
// main PPS and the sub PPS (the command block hands them out).
struct ParameterSetCopy {
  ULONG Length;  // bytes, whole words
  UCHAR Bytes[kSliceHeaderBytes];
};
constexpr int kMainSps = 0;
constexpr int kSubSps = 1;
constexpr int kMainPps = 2;
constexpr int kSubPps = 3;

}  // namespace capdrv
