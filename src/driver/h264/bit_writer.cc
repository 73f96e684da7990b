/*
 * Packs bits, most significant first, into a 32-bit accumulator whose top bits fill first. Each
 * full accumulator goes to the buffer as four bytes, and FlushBits stores the partial rest. The
 * Exp-Golomb writers reduce to PutBits calls.
 */
#include "driver/h264/bit_writer.h"

namespace capdrv {

namespace {

void StoreAccumulator(BitWriter& writer, uint32_t byteCount) {
  for (uint32_t i = 0; i < byteCount; ++i) {
    writer.buffer[writer.bytesWritten++] = static_cast<uint8_t>(writer.accumulator >> (24 - 8 * i));
  }
}

}  // namespace

BitWriter MakeBitWriter(uint8_t* buffer) {
  return BitWriter{buffer, 16, 0, 0, 32};
}

// Writes bytes 0-4 directly and leaves the accumulator alone, so it must come before any PutBits.
void StartUnit(BitWriter& writer, uint8_t nalUnitType) {
  constexpr uint8_t kNalRefIdc = 1;
  writer.buffer[0] = 0;
  writer.buffer[1] = 0;
  writer.buffer[2] = 0;
  writer.buffer[3] = 1;
  writer.buffer[4] = static_cast<uint8_t>(kNalRefIdc << 5 | nalUnitType);
  writer.bytesWritten = 5;
}

uint32_t PutBits(BitWriter& writer, uint32_t value, uint32_t n) {
  if (n == 0) return 0;
  if (n > 32) n = 32;
  // Skipped at 32, where 1u << 32 is undefined.
  if (n < 32) value &= (1u << n) - 1;
  const uint32_t f = writer.freeBits;
  if (n < f) {
    writer.accumulator |= value << (f - n);
    writer.freeBits = f - n;
    return n;
  }
  // With 3 bits free, n = 5 and value 10110, the bits 101 complete the word, which is stored, and
  // 10 starts the next word with 30 bits free; rest 0 needs its own case because a shift by 32 is
  // undefined.
  const uint32_t rest = n - f;
  writer.accumulator |= value >> rest;
  StoreAccumulator(writer, 4);
  writer.accumulator = rest == 0 ? 0 : value << (32 - rest);
  writer.freeBits = 32 - rest;
  return n;
}

uint32_t PutUe(BitWriter& writer, uint32_t v) {
  // 64 bits so that v = 0xFFFFFFFF, whose code is 2^32, fits; v = 3 gives code 100, k = 2 and the
  // bits 00100.
  const uint64_t code = static_cast<uint64_t>(v) + 1;
  uint32_t k = 0;
  while ((code >> (k + 1)) != 0) ++k;
  // k zero bits, then the k + 1 bits of v + 1; split so that no call exceeds 31 bits.
  uint32_t written = 0;
  for (uint32_t zeros = k; zeros > 0;) {
    const uint32_t chunk = zeros < 31 ? zeros : 31;
    written += PutBits(writer, 0, chunk);
    zeros -= chunk;
  }
  if (k + 1 < 32) {
    written += PutBits(writer, static_cast<uint32_t>(code), k + 1);
  } else {
    written += PutBits(writer, static_cast<uint32_t>(code >> 16), k + 1 - 16);
    written += PutBits(writer, static_cast<uint32_t>(code), 16);
  }
  return written;
}

uint32_t MapSigned(int32_t v) {
  const int64_t wide = v;
  return static_cast<uint32_t>(wide > 0 ? 2 * wide - 1 : -2 * wide);
}

uint32_t PutSe(BitWriter& writer, int32_t v) {
  return PutUe(writer, MapSigned(v));
}

uint32_t PutTrailingBits(BitWriter& writer) {
  PutBits(writer, 1, 1);
  return 1 + FlushBits(writer);
}

uint32_t FlushBits(BitWriter& writer) {
  const uint32_t used = 32 - writer.freeBits;
  // 13 used bits store 2 bytes and return 3 padding bits.
  const uint32_t bytes = (used + 7) / 8;
  StoreAccumulator(writer, bytes);
  writer.accumulator = 0;
  writer.freeBits = 32;
  return bytes * 8 - used;
}

uint32_t BitsWritten(const BitWriter& writer) {
  return writer.bytesWritten * 8 + (32 - writer.freeBits);
}

}  // namespace capdrv
