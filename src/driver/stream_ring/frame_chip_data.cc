#include "driver/chip_access.h"
#include "driver/stream_ring/stream_ring.h"
#include "zorv_le.h"

namespace capdrv {

namespace {

constexpr ULONG kRegBuffers = 0x210;
constexpr ULONG kChipDataBase = 0x7C0000;
constexpr ULONG kChipDataBytes = 64;
constexpr ULONG kHalfBytes = 32;
constexpr ULONG kPageBytes = 0x80000;

}  // namespace

ULONG ReadFrameChipData(DEVICE_EXTENSION* ext, ULONG channel, ULONG out[16]) {
  // Every unit's: the register and both transfers, with no wait between their
  // accesses, as one run of the card.
  RegisterRun run(ext->Registers);
  // The chip keeps them per channel and reconstruction buffer (bits 12-13 of 0x210).
  const ULONG b = (ReadRegister(ext->Registers, kRegBuffers) >> 12) & 3;
  const ULONG address = kChipDataBase + kChipDataBytes * (4 * (channel % kChannels) + b);
  ULONG halves = 0;
  for (ULONG half = 0; half < 2; ++half) {
    const ULONG at = address + half * kHalfBytes;
    UCHAR bytes[kHalfBytes];
    if (!WindowTransferRead(ext->MemoryWindow, ext->Registers, at / kPageBytes, at, bytes, kHalfBytes)) continue;
    for (ULONG i = 0; i < kHalfBytes / 4; ++i) out[half * 8 + i] = zorv::LoadLE32(bytes + 4 * i);
    halves |= 1u << half;
  }
  return halves;
}

void KeepChipDataHalves(const ULONG read[16], ULONG halves, ULONG record[16]) {
  for (ULONG half = 0; half < 2; ++half) {
    if (!((halves >> half) & 1)) continue;
    for (ULONG i = 0; i < 8; ++i) record[half * 8 + i] = read[half * 8 + i];
  }
}

}  // namespace capdrv
