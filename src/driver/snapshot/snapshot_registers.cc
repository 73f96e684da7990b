/*
 * Builds the command words for the JPEG ports and turns a size class from a port's status into a
 * picture geometry. Both command builders return 0 for size codes other than 3, 5 and 7, and they
 * share the size and channel fields.
 */
#include "driver/snapshot/snapshot_registers.h"

namespace capdrv {

namespace {

constexpr ULONG kMaxStartBit = 32;

// Bits 2-5 of a command carry the channel; bits 6-9 the picture's size.
ULONG SizeBits(ULONG sizeCode) {
  switch (sizeCode) {
    case 3:
      return 0xB0 << 2;
    case 5:
      return 0x80 << 2;
    default:
      return 0;
  }
}

bool KnownSizeCode(ULONG sizeCode) { return sizeCode == 3 || sizeCode == 5 || sizeCode == 7; }

}  // namespace

ULONG SnapshotCommand(ULONG sizeCode, ULONG channel, ULONG startBit) {
  if (!KnownSizeCode(sizeCode)) return 0;
  // A shift by 32 or more is undefined in C++, so a start bit that large is left out.
  const ULONG start = startBit < kMaxStartBit ? 1u << startBit : 0;
  // For size code 5, channel 3 and start bit 0, the result is 1 | 0x200 | 0xC = 0x20D; code 7 adds
  // no size bits.
  return start | SizeBits(sizeCode) | (channel & 0xF) << 2;
}

ULONG PictureCommand(ULONG sizeCode, ULONG channel) {
  if (!KnownSizeCode(sizeCode)) return 0;
  return kCommandStart | SizeBits(sizeCode) | (channel & 0xF) << 2;
}

bool SizeClassGeometry(ULONG sizeClass, ULONG standard, ULONG* width, ULONG* height) {
  const ULONG lines = standard == kStandard525 ? 480 : 576;
  switch (sizeClass) {
    case 0:
      *width = 720;
      *height = lines;
      return true;
    case 2:
      *width = 352;
      *height = lines / 2;
      return true;
    case 3:
      *width = 720;
      *height = lines / 2;
      return true;
    default:
      return false;
  }
}

}  // namespace capdrv
