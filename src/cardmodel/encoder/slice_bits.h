// Bit writer of the model encoder: MSB-first into a zeroed byte buffer, which is
// the chip's sequence of big-endian 32-bit words. It can step back to an earlier
// position, so a macroblock that turns out too large can be coded again cheaper.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cardmodel {

class SliceBits {
 public:
  // `buffer` must be zero for its first `capacityBytes`; writing stops (and
  // Overflowed() reports it) at capacityBytes - 8, which leaves room for the
  // 64-bit stores.
  SliceBits(uint8_t* buffer, size_t capacityBytes, size_t startBit);

  void Put(uint32_t value, unsigned n);  // n <= 32
  void PutUe(uint32_t v);
  void PutSe(int32_t v);
  void AlignWithZeros();
  void PutByte(uint8_t b);  // at a byte boundary

  size_t Position() const { return pos_; }
  bool Overflowed() const { return overflow_; }
  // Drops everything written after `position`, clearing those bits again.
  void Rewind(size_t position);

 private:
  uint8_t* buf_;
  size_t limitBits_;
  size_t pos_;
  bool overflow_ = false;
};

}  // namespace cardmodel
