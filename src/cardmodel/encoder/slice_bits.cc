/*
 * Writes bits MSB first into a buffer that starts zeroed, ORing each value into place, so bits
 * skipped by alignment are already zero. Every write checks a limit eight bytes short of the
 * capacity and sets the overflow flag instead of writing. Rewind zeroes the dropped bits and
 * clears that flag.
 */
#include "cardmodel/encoder/slice_bits.h"

#include <cstring>

namespace cardmodel {

SliceBits::SliceBits(uint8_t* buffer, size_t capacityBytes, size_t startBit)
    : buf_(buffer), limitBits_(capacityBytes > 8 ? (capacityBytes - 8) * 8 : 0), pos_(startBit) {}

void SliceBits::Put(uint32_t value, unsigned n) {
  if (n == 0) return;
  if (pos_ + n > limitBits_) {
    overflow_ = true;
    return;
  }
  // 1u << 32 is undefined, so 32 bits are taken whole.
  const uint64_t v = n == 32 ? value : (value & ((1u << n) - 1));
  uint8_t* p = buf_ + pos_ / 8;
  // Places the n bits just after the used ones: pos_ 13 and n 5 give shift 54, starting at bit 5
  // of p[0].
  const unsigned shift = 64 - (pos_ % 8) - n;
  // The eight bytes from p as one big-endian word: OR the bits in below the ones there.
  uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word = word << 8 | p[i];
  word |= v << shift;
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(word >> (56 - 8 * i));
  pos_ += n;
}

void SliceBits::PutUe(uint32_t v) {
  const uint64_t code = static_cast<uint64_t>(v) + 1;
  unsigned k = 0;
  while ((code >> (k + 1)) != 0) ++k;
  // From k 16 the code exceeds 32 bits, so it is split into the zeros, the high part and the low
  // 16 bits. For example v 3 gives code 4 and k 2, written as 00100.
  if (k >= 16) {
    Put(0, k);
    Put(static_cast<uint32_t>(code >> 16), k + 1 - 16);
    Put(static_cast<uint32_t>(code & 0xFFFF), 16);
    return;
  }
  Put(static_cast<uint32_t>(code), 2 * k + 1);
}

void SliceBits::PutSe(int32_t v) {
  const int64_t w = v;
  PutUe(static_cast<uint32_t>(w > 0 ? 2 * w - 1 : -2 * w));
}

void SliceBits::AlignWithZeros() {
  const size_t aligned = (pos_ + 7) / 8 * 8;
  if (aligned > limitBits_) {
    overflow_ = true;
    return;
  }
  pos_ = aligned;
}

void SliceBits::PutByte(uint8_t b) {
  if (pos_ + 8 > limitBits_) {
    overflow_ = true;
    return;
  }
  buf_[pos_ / 8] = b;
  pos_ += 8;
}

void SliceBits::Rewind(size_t position) {
  if (position >= pos_) return;
  const size_t firstByte = position / 8;
  const size_t endByte = (pos_ + 7) / 8;
  const unsigned keep = position % 8;
  if (keep != 0) {
    buf_[firstByte] &= static_cast<uint8_t>(0xFF << (8 - keep));
    if (endByte > firstByte + 1) std::memset(buf_ + firstByte + 1, 0, endByte - firstByte - 1);
  } else {
    std::memset(buf_ + firstByte, 0, endByte - firstByte);
  }
  pos_ = position;
  overflow_ = false;
}

}  // namespace cardmodel
