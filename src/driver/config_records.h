// The per-channel configuration records that the control requests store and
// the chip programming reads: encoder settings of the main and sub streams,
// the video input settings, and the encoder copy of the input-port layout.
// All are arrays of little-endian u32 words; the driver keeps one copy of each
// per channel (and one layout) in the device extension.
#pragma once

#include <cstddef>

#include "platform/kernel/ntdef.h"

namespace capdrv {

using kernel::ULONG;

#pragma pack(push, 1)

struct ZORV_ENCODER_CONFIG {
  ULONG Channel;
  ULONG Flags;
  ULONG Enable;
  ULONG Resolution;  // code 0-7 of the picture-size table
  ULONG RateControlMode;
  ULONG RateControlParameter;
  ULONG Bitrate;
  ULONG QpI;
  ULONG QpP;
  ULONG QpThird;
  ULONG GopLength;
  ULONG HeaderInterval;
  ULONG FrameRate;
  ULONG AudioMode;
  ULONG Option14;
  ULONG Option15;  // passed to the frame programming
  ULONG Option16;  // main stream: byte 0 and byte 1 for the delayed capture enable
  ULONG Reserved[96];
};
static_assert(sizeof(ZORV_ENCODER_CONFIG) == 113 * 4);
static_assert(offsetof(ZORV_ENCODER_CONFIG, FrameRate) == 12 * 4);
static_assert(offsetof(ZORV_ENCODER_CONFIG, Option16) == 16 * 4);

struct ZORV_MV_CONFIG {
  ULONG Channel;
  ULONG Flags;
  ULONG Enable;  // motion-vector units into the stream ring
  ULONG Kept[4];
  ULONG Parameter;
  ULONG Words[256];
};
static_assert(sizeof(ZORV_MV_CONFIG) == 264 * 4);

constexpr int kVideoAdjustments = 4;

struct ZORV_VIDEO_INPUT_CONFIG {
  ULONG Channel;
  ULONG PendingFlags;  // bits 1-4: adjustments 1-4 waiting to be written
  ULONG Standard;      // 1 = 525 lines, 2 = 625 lines; one value for the card
  ULONG Adjustment[kVideoAdjustments];
  ULONG Kept7;
  ULONG SampleRate;
  ULONG Word9;
  ULONG Word10;
};
static_assert(sizeof(ZORV_VIDEO_INPUT_CONFIG) == 11 * 4);
static_assert(offsetof(ZORV_VIDEO_INPUT_CONFIG, Adjustment) == 3 * 4);

constexpr int kInputPorts = 4;
constexpr int kPortPositions = 4;
constexpr int kPortBlockWords = 24;

// The encoder copy of one port's block: word 1 + k the channel at position k
// (low 4 bits), word 5 + k two 16-bit values of position k, word 22 the mode,
// word 23 a count.
struct ZORV_PORT_BLOCK {
  ULONG Word[kPortBlockWords];

  ULONG ChannelAt(int position) const { return Word[1 + position] & 0xF; }
  ULONG PositionValues(int position) const { return Word[5 + position]; }
  ULONG Mode() const { return Word[22]; }
  ULONG Count() const { return Word[23]; }
};

struct ZORV_PORT_LAYOUT {
  ZORV_PORT_BLOCK Port[kInputPorts];
};
static_assert(sizeof(ZORV_PORT_LAYOUT) == 96 * 4);

// The preview settings of one channel: words 0-5 are the head that requests
// carry, the rest is reserved and stays zero.
struct ZORV_PREVIEW_CONFIG {
  ULONG Channel;  // stored by the multi-channel request only
  ULONG Flags;
  ULONG Enabled;
  ULONG SizeCode;      // 0-7 of the picture-size table
  ULONG DeliveryMode;  // previews unless 2; live audio when 2 or more
  ULONG FrameRate;     // kept and returned
  ULONG Reserved[96];
};
static_assert(sizeof(ZORV_PREVIEW_CONFIG) == 102 * 4);
constexpr int kPreviewHeadWords = 6;

// The snapshot settings of one channel.
struct ZORV_SNAPSHOT_CONFIG {
  ULONG Channel;  // never stored: the stored copy keeps 0
  ULONG Flags;
  ULONG Periodic;
  ULONG SizeCode;      // 3, 5 or 7
  ULONG QualityScale;  // sixteenths: 16 gives the base tables
  ULONG Kept5;
  ULONG CommandBit;  // bit number of the port command
  ULONG Rate;
  ULONG Kept8;
  ULONG Kept9;
  ULONG Kept10;
  ULONG Unused11;
  ULONG FetchMode;  // non-zero: by DMA from the snapshot buffer
};
static_assert(sizeof(ZORV_SNAPSHOT_CONFIG) == 13 * 4);
static_assert(offsetof(ZORV_SNAPSHOT_CONFIG, FetchMode) == 12 * 4);

#pragma pack(pop)

// Video standards as the records carry them.
constexpr ULONG kStandard525 = 1;
constexpr ULONG kStandard625 = 2;

}  // namespace capdrv
