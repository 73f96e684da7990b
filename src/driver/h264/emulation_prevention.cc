#include "driver/h264/emulation_prevention.h"

#include <cstring>

namespace capdrv {

namespace {

// True when one of the eight bytes of v is zero.
inline bool HasZeroByte(uint64_t v) {
  return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

// Index of the first byte at or after `from` that can take part in a 00 00 0x
// pattern: a zero byte. Scans eight bytes at a time, since zeros are rare.
size_t NextZero(const uint8_t* source, size_t from, size_t length) {
  size_t i = from;
  while (i + 8 <= length) {
    uint64_t v;
    std::memcpy(&v, source + i, 8);
    if (HasZeroByte(v)) break;
    i += 8;
  }
  while (i < length && source[i] != 0) ++i;
  return i;
}

}  // namespace

size_t InsertEmulationPrevention(uint8_t* destination, const uint8_t* source, size_t length,
                                 unsigned zerosBefore) {
  size_t out = 0;
  size_t in = 0;
  unsigned zeros = zerosBefore > 2 ? 2 : zerosBefore;
  while (in < length) {
    if (zeros < 2) {
      // Copy up to the next zero byte in one block; a non-zero byte resets the count.
      const size_t next = NextZero(source, in, length);
      if (next > in) {
        std::memcpy(destination + out, source + in, next - in);
        out += next - in;
        in = next;
        zeros = 0;
        continue;
      }
    }
    const uint8_t byte = source[in++];
    if (zeros == 2 && byte <= 3) {
      destination[out++] = 3;
      zeros = 0;
    }
    destination[out++] = byte;
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return out;
}

unsigned TrailingZeroBytes(const uint8_t* data, size_t length) {
  unsigned zeros = 0;
  while (zeros < 2 && zeros < length && data[length - 1 - zeros] == 0) ++zeros;
  return zeros;
}

}  // namespace capdrv
