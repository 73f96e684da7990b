// The three records that describe the card to the client: where the shared
// memory lies (ZORV_MEMORY_MAP), what the card is (ZORV_DEVICE_ID) and the
// time base (ZORV_CLOCK_INFO). User addresses are those of the most recent
// opener; physical addresses are their low 32 bits.
#pragma once

#include <cstddef>

#include "platform/kernel/ntdef.h"

namespace capdrv {

using kernel::UCHAR;
using kernel::ULONG;
using kernel::ULONGLONG;

#pragma pack(push, 1)

struct ZORV_MEMORY_MAP {
  ULONG RegistersUser;
  ULONG RegistersPhysical;
  ULONG PreviewUser[2];  // channel 0's first and second preview buffer
  ULONG PreviewPhysical[2];
  ULONG AudioAreaBytes;  // 0x4000: 32 slots of 512 bytes
  ULONG AudioSlotUser[2];  // channel 0's two slots: the starts of the area's halves
  ULONG AudioSlotPhysical[2];
  ULONG MemoryWindowUser;  // register window + 0x80000
  ULONG MemoryWindowPhysical;
  ULONG Word13;  // 128
  ULONG MemoryWindowBytes;
  ULONG EncoderBufferBytes;
  ULONG EncoderBufferUser;
  ULONG EncoderBufferPhysical;
  ULONG MotionVectorBytes;  // one picture's: 45 x 36 macroblocks of 16 bytes
  ULONG MotionVectorUser;   // encoder buffer + 0xF0000
  ULONG MotionVectorPhysical;
  ULONG JpegBlockUser;  // 16 JPEG buffers of 204,800 bytes
};
static_assert(sizeof(ZORV_MEMORY_MAP) == 88);
static_assert(offsetof(ZORV_MEMORY_MAP, MemoryWindowUser) == 11 * 4);
static_assert(offsetof(ZORV_MEMORY_MAP, JpegBlockUser) == 21 * 4);

constexpr ULONG kIdentificationBytes = 16;

struct ZORV_DEVICE_ID {
  ULONG Vendor;     // 0x10B0
  ULONG Device;     // 0x818
  ULONG Subsystem;  // 0x1000
  ULONG Model;      // 0x813
  ULONG Word4;      // 0
  UCHAR Identification[kIdentificationBytes];  // NUL-terminated text
  ULONG Word36;     // 1
  ULONG Inputs;     // 4 or 8
};
static_assert(sizeof(ZORV_DEVICE_ID) == 44);
static_assert(offsetof(ZORV_DEVICE_ID, Identification) == 20);
static_assert(offsetof(ZORV_DEVICE_ID, Inputs) == 40);

struct ZORV_CLOCK_INFO {
  ULONGLONG Counter;           // the performance counter now
  ULONGLONG Frequency;
  ULONGLONG CounterAtStart;    // at the last device start
  ULONG TicksPerMillisecond;
  ULONG TicksPerMicrosecond;
  ULONG Milliseconds;          // since the last start, from Counter
  ULONG Reserved;
};
static_assert(sizeof(ZORV_CLOCK_INFO) == 40);
static_assert(offsetof(ZORV_CLOCK_INFO, Milliseconds) == 32);

#pragma pack(pop)

}  // namespace capdrv
