#include "driver/h264/emulation_prevention.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace capdrv {

namespace {

// Bit i of the result is set when byte i of the block is zero, for a block of 64
// bytes (SSE2) or 8 bytes (portable form).
#if defined(__SSE2__)
constexpr size_t kBlock = 64;
inline uint64_t ZeroMask(const uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))) << (16 * i);
  }
  return mask;
}
#else
constexpr size_t kBlock = 8;
inline uint64_t ZeroMask(const uint8_t* p) {
  uint64_t mask = 0;
  for (size_t i = 0; i < kBlock; ++i) mask |= static_cast<uint64_t>(p[i] == 0) << i;
  return mask;
}
#endif

}  // namespace

size_t InsertEmulationPrevention(uint8_t* destination, const uint8_t* source, size_t length,
                                 unsigned zerosBefore) {
  size_t out = 0;
  size_t in = 0;
  unsigned zeros = zerosBefore > 2 ? 2 : zerosBefore;
  while (in < length) {
    if (zeros < 2 && in + kBlock <= length) {
      // Only a byte after two zeros can need the 0x03: copy whole blocks that hold
      // no such pair, and a block with one up to its pair's second zero.
      const uint64_t zeroMask = ZeroMask(source + in);
      const uint64_t pairs = zeroMask & (zeroMask << 1 | (zeros != 0 ? 1u : 0u));
      if (pairs == 0) {
        std::memcpy(destination + out, source + in, kBlock);
        in += kBlock;
        out += kBlock;
        zeros = static_cast<unsigned>(zeroMask >> (kBlock - 1)) & 1;
        continue;
      }
      const size_t kept = static_cast<size_t>(__builtin_ctzll(pairs)) + 1;
      std::memcpy(destination + out, source + in, kept);
      in += kept;
      out += kept;
      zeros = 2;
      continue;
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
