// Frames that carry still pictures: a record whose payload is a picture unit
// (00 00 01, unit type 24, subtype 0x80 JPEG or 0x81 bitmap, then the data),
// and bitmaps without file header as devices send them.
#pragma once

#include <cstdint>
#include <vector>

#include "still/bgr_picture.h"
#include "support/frames.h"
#include "zorv_le.h"

namespace zorv::test {

constexpr uint8_t kJpegUnit = 0x80;
constexpr uint8_t kBitmapUnit = 0x81;

inline Bytes PictureUnit(uint8_t subtype, const std::vector<uint8_t>& data, uint8_t unitByte = 0x18) {
  Bytes unit = {0x00, 0x00, 0x01, unitByte, subtype};
  unit.insert(unit.end(), data.begin(), data.end());
  return unit;
}

// One frame whose records are `before` (no picture) and then the unit.
inline Bytes PictureFrame(uint8_t subtype, const std::vector<uint8_t>& data, std::vector<Record> before = {}) {
  before.push_back({0xB1, PictureUnit(subtype, data)});
  return MakeFrame(0x21, 0, before);
}

// The 40-byte info header and unpadded rows, first row on top; 24 or 32 bits
// (the fourth byte of a 32-bit pixel 0x7F).
inline Bytes BitmapUnitData(const BgrPicture& p, uint16_t bits, uint32_t colours = 0) {
  Bytes b(40 + colours * 4, 0);
  StoreLE32(b.data(), 40);
  StoreLE32(b.data() + 4, p.width);
  StoreLE32(b.data() + 8, p.height);
  StoreLE16(b.data() + 12, 1);
  StoreLE16(b.data() + 14, bits);
  StoreLE32(b.data() + 32, colours);
  for (uint32_t i = 0; i < colours * 4; ++i) b[40 + i] = static_cast<uint8_t>(0xC0 + i);
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint8_t* px = p.Pixel(x, y);
      b.insert(b.end(), px, px + 3);
      if (bits == 32) b.push_back(0x7F);
    }
  }
  return b;
}

}  // namespace zorv::test
