// The second half of the chip data block that the encoder keeps per channel
// and reconstruction buffer b at 0x7C0000 + 64 x (4c + b): bytes 32-63 map
// the macroblocks that changed against the reference, on a grid of 16 x 16
// cells over the picture (bit 16y + x of the 256, least significant bit of
// byte 32 first; a cell is set when any macroblock whose top left corner lies
// in it changed). Registers 0x60 (channels 0-7, bits 2c) and 0x64 (channels
// 8-15, bits 2(c - 8)) name the block b of each channel's latest encode.
#pragma once

#include <cstdint>

namespace cardmodel::motion_block {

constexpr uint32_t kLatestLow = 0x60;
constexpr uint32_t kLatestHigh = 0x64;
constexpr int kGrid = 16;
constexpr int kMapBytes = kGrid * kGrid / 8;
constexpr uint32_t kMapOffset = 32;

// changed(mx, my): whether macroblock (mx, my) of the mbsWide x mbsHigh changed.
template <class Changed>
void StoreChangedMap(int mbsWide, int mbsHigh, Changed changed, uint8_t map[kMapBytes]) {
  for (int i = 0; i < kMapBytes; ++i) map[i] = 0;
  for (int my = 0; my < mbsHigh; ++my) {
    for (int mx = 0; mx < mbsWide; ++mx) {
      if (!changed(mx, my)) continue;
      const int bit = kGrid * (my * kGrid / mbsHigh) + mx * kGrid / mbsWide;
      map[bit / 8] = static_cast<uint8_t>(map[bit / 8] | 1u << (bit % 8));
    }
  }
}

// Register 0x60 or 0x64 (the one of channel) with channel's field set to b.
inline uint32_t WithLatestBlock(uint32_t reg, int channel, uint32_t b) {
  const int shift = 2 * (channel % 8);
  return (reg & ~(3u << shift)) | (b & 3) << shift;
}
inline uint32_t LatestRegisterOf(int channel) { return channel < 8 ? kLatestLow : kLatestHigh; }

}  // namespace cardmodel::motion_block
