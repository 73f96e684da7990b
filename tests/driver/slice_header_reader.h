// Reads back the first fields of a slice unit's header, as a decoder does:
// emulation prevention removed, then Exp-Golomb and fixed-width fields.
#pragma once

#include <cstdint>
#include <vector>

namespace capdrv::testing {

struct SliceHeaderFields {
  uint32_t nalType;
  uint32_t sliceType;
  uint32_t frameNum;
  uint32_t idrPicId;  // IDR units only
};

class RbspReader {
 public:
  // bytes: the unit from its NAL header byte on.
  explicit RbspReader(const uint8_t* bytes, size_t n) {
    int zeros = 0;
    for (size_t i = 0; i < n; ++i) {
      if (zeros >= 2 && bytes[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = bytes[i] == 0 ? zeros + 1 : 0;
      rbsp_.push_back(bytes[i]);
    }
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit_) {
      const size_t byte = bit_ / 8;
      v = v << 1 | (byte < rbsp_.size() ? (rbsp_[byte] >> (7 - bit_ % 8)) & 1 : 0);
    }
    return v;
  }
  uint32_t Ue() {
    int zeros = 0;
    while (Bits(1) == 0 && zeros < 32) ++zeros;
    return (1u << zeros) - 1 + Bits(zeros);
  }

 private:
  std::vector<uint8_t> rbsp_;
  size_t bit_ = 0;
};

// unit: start code 00 00 00 01 first.
inline SliceHeaderFields ReadSliceHeader(const std::vector<uint8_t>& unit) {
  RbspReader r(unit.data() + 4, unit.size() - 4);
  SliceHeaderFields f{};
  f.nalType = r.Bits(8) & 0x1F;
  r.Ue();  // first_mb_in_slice
  f.sliceType = r.Ue();
  r.Ue();  // pic_parameter_set_id
  f.frameNum = r.Bits(15);
  if (f.nalType == 5) f.idrPicId = r.Ue();
  return f;
}

}  // namespace capdrv::testing
