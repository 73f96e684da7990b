// The stream ring as the device extension holds it: ZORV_STREAM_RECORD, the
// 1024 index slots and the positions and counts of the 4 MiB data area. All
// of it is guarded by the stream-ring lock, but for the overflow flag, which
// the scheduler reads without the lock.
#pragma once

#include <cstddef>

#include "platform/kernel/ntdef.h"

namespace capdrv {

using kernel::LONG;
using kernel::ULONG;

constexpr ULONG kRingDataBytes = 0x400000;
constexpr ULONG kRingSlots = 1024;
constexpr ULONG kRingMostUnread = 1022;  // a reservation stands with fewer unread

// Data types of word 0 and what video units are (word 1).
constexpr ULONG kDataVideo = 0;
constexpr ULONG kDataAudio = 1;
constexpr ULONG kDataMotion = 2;
constexpr ULONG kStreamFieldMain = 0;
constexpr ULONG kStreamFieldSub = 0x10;
constexpr ULONG kUnitSps = 0;
constexpr ULONG kUnitPps = 1;
constexpr ULONG kUnitISlice = 2;
constexpr ULONG kUnitPSlice = 3;

#pragma pack(push, 1)
// The 100-byte record of one unit. Halves are u16: a word's low half first.
// Which fields a unit's data type writes: the stream ring's writers.
struct ZORV_STREAM_RECORD {
  ULONG TypeAndStream;  // low: data type; high: stream (video)
  ULONG Kind;           // high: unit kind (video), sample rate (audio), width (motion)
  ULONG Size;           // low: width, high: height (video); low: height (motion)
  ULONG Sequence;
  ULONG Milliseconds;
  ULONG ChipTime;  // low 16 bits of the chip's time
  ULONG Length;    // bytes in the data area, a multiple of 4
  ULONG UserAddress;
  ULONG Channel;
  ULONG ChipData[16];  // the chip's 64 bytes of the frame (video)
};
#pragma pack(pop)
static_assert(sizeof(ZORV_STREAM_RECORD) == 100);
static_assert(offsetof(ZORV_STREAM_RECORD, Length) == 6 * 4);
static_assert(offsetof(ZORV_STREAM_RECORD, ChipData) == 9 * 4);
constexpr int kStreamRecordWords = 25;

struct StreamRingSlot {
  ZORV_STREAM_RECORD Record;
  ULONG StartPosition;  // the unit's position, for the read position
};

struct StreamRing {
  // Byte positions that only grow; offset in the area = position mod 4 MiB.
  ULONG WritePosition;
  ULONG ReadPosition;  // of the unit whose record was handed out last
  ULONG WrittenCount;  // record n is in slot n mod 1024
  ULONG ReadCount;
  LONG Overflow;  // set when a unit did not fit; no encode starts meanwhile
  StreamRingSlot Slots[kRingSlots];
};

}  // namespace capdrv
