// The motion ring and the status-event record as the device extension holds
// them. Both are under the motion lock: the ring's entries and counts, and
// the latest status record with its new mark.
#pragma once

#include "platform/kernel/ntdef.h"

namespace capdrv {

using kernel::BOOLEAN;
using kernel::UCHAR;
using kernel::ULONG;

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
constexpr int kMotionRecordWords = 19;

// Six 16-bit event masks, one bit per channel (kind j in bytes 2j, 2j + 1,
// channels 0-7 in the first); bytes 6 and 7 carry the low bytes of indirect
// registers 0xE20 and 0xE24 in place of kind 3.
struct ZORV_STATUS_EVENT_RECORD {
  UCHAR Bytes[12];
};
static_assert(sizeof(ZORV_STATUS_EVENT_RECORD) == 12);

#pragma pack(pop)

constexpr ULONG kMotionEntries = 16;

// Entry n in slot n mod 16; WriteCount - ReadCount entries are unread, at
// most 16.
struct MotionRing {
  ZORV_MOTION_RECORD Entry[kMotionEntries];
  ULONG WriteCount;
  ULONG ReadCount;
};

// The latest record, whether a waiting request has had it yet, and the last
// values read from 0xE20 and 0xE24.
struct StatusEvents {
  ZORV_STATUS_EVENT_RECORD Record;
  BOOLEAN New;
  UCHAR LastE20;
  UCHAR LastE24;
};

}  // namespace capdrv
