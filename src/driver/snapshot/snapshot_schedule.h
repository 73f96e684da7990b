// What the snapshot paths share with the requests: each channel's snapshot
// settings, the periodic snapshots' schedule (which channels take them, which are due, which have a finished
// snapshot waiting, each channel's period) and the one raw picture capture.
#pragma once

#include <cstddef>

#include "platform/kernel/ntdef.h"

namespace capdrv {

using kernel::LONG;
using kernel::ULONG;

struct SnapshotSchedule {
  LONG PeriodicMask;
  LONG DueMask;
  LONG ReadyMask;  // atomic
  ULONG Period[16];  // in periodic ticks
  ULONG TickCount[16];
};

#pragma pack(push, 1)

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
static_assert(offsetof(ZORV_PICTURE_RECORD, Milliseconds) == 36);
static_assert(offsetof(ZORV_PICTURE_RECORD, Tag) == 52);

#pragma pack(pop)

}  // namespace capdrv
