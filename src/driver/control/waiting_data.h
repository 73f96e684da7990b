// What the waiting requests take, as the deferred paths leave it: the ready
// masks of live audio, previews and snapshots, the motion ring, the status-
// event record and the one picture-capture request. Each is handed over by
// the slot protocol (a producer takes a parked request and completes it, or
// leaves its data marked ready), and each request looks at its data again
// after it has parked, so that data which came in between is not left
// waiting.
#pragma once

#include <cstddef>

#include "platform/kernel/ntdef.h"

namespace capdrv {

using kernel::LONG;
using kernel::BOOLEAN;
using kernel::UCHAR;
using kernel::ULONG;

constexpr int kLiveChannels = 16;

// Channel masks of the live path, bit c for channel c.
struct LiveMasks {
  LONG LiveAudio;      // audio goes to WAIT_LIVE (configuration lock)
  LONG InStreamAudio;  // audio goes into the stream ring (configuration lock)
  LONG LiveAudioReady;  // an audio record waits for WAIT_LIVE (atomic)
  LONG PreviewEnabled;
  LONG PreviewReady;  // a preview record waits for WAIT_LIVE (atomic)
};

// The periodic snapshots' schedule: which channels take them, which are due,
// which have a finished snapshot waiting, and each channel's period.
struct SnapshotSchedule {
  LONG PeriodicMask;
  LONG DueMask;
  LONG ReadyMask;  // atomic
  ULONG Period[kLiveChannels];  // in periodic ticks
  ULONG TickCount[kLiveChannels];
};

#pragma pack(push, 1)

// One motion result: the channel, the chip time and the 64-byte motion block,
// its second half first.
struct ZORV_MOTION_RECORD {
  ULONG Channel;
  ULONG Word1;  // 0
  ULONG ChipTime;
  ULONG SecondHalf[8];  // bytes 32-63 of the block
  ULONG FirstHalf[8];   // bytes 0-31
};
static_assert(sizeof(ZORV_MOTION_RECORD) == 76);

// Six 16-bit event masks, one bit per channel; bytes 6 and 7 carry two
// registers' values in place of the fourth.
struct ZORV_STATUS_EVENT_RECORD {
  UCHAR Bytes[12];
};
static_assert(sizeof(ZORV_STATUS_EVENT_RECORD) == 12);

// The one raw picture capture: words 1-4 are what CAPTURE_PICTURE stores,
// the rest what the capture fills in.
struct ZORV_PICTURE_RECORD {
  ULONG Word0;
  ULONG Flags;    // accumulated request flags
  ULONG Request;  // non-zero while a capture is wanted
  ULONG SizeCode;
  ULONG Channel;
  ULONG Word5;
  ULONG Word6;
  ULONG Size;  // width (bits 0-15), height (bits 16-31)
  ULONG Word8;
  ULONG Milliseconds;
  ULONG Word10;
  ULONG LumaBytes;
  ULONG UserAddress;
  ULONG Tag;
};
static_assert(sizeof(ZORV_PICTURE_RECORD) == 56);

#pragma pack(pop)

constexpr ULONG kMotionEntries = 16;

// Under the motion lock: entry n in slot n mod 16.
struct MotionRing {
  ZORV_MOTION_RECORD Entry[kMotionEntries];
  ULONG WriteCount;
  ULONG ReadCount;
};

// Under the motion lock, which its poll takes as well: the latest record and
// whether a waiting request has had it yet.
struct StatusEvents {
  ZORV_STATUS_EVENT_RECORD Record;
  BOOLEAN New;
  // The last values the poll read from 0xE20 and 0xE24 (the poll's own).
  UCHAR LastE20;
  UCHAR LastE24;
};

}  // namespace capdrv
