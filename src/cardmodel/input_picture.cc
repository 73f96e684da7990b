/*
 * Lays out an I420 picture in one byte vector: Y, then U and V of width / 2 by height / 2. View
 * and MutableView work out the plane pointers from that layout, which must stay within Bytes.
 * MovingPattern writes every plane byte of an Unfilled picture, so nothing is left uninitialised.
 */
#include "cardmodel/input_picture.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace cardmodel {

InputPicture::InputPicture(int w, int h, Unfilled) : width(w), height(h), data(Bytes(w, h)) {
  // Bytes uses w * h * 3 / 2, while the planes round each chroma side down; a 5x3 picture has 22
  // bytes and 19 plane bytes, so 3 are zeroed.
  const size_t planes = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (h / 2);
  std::fill(data.begin() + static_cast<std::ptrdiff_t>(planes), data.end(), uint8_t{0});
}

ConstPicture InputPicture::View() const {
  const uint8_t* y = data.data();
  const uint8_t* u = y + static_cast<size_t>(width) * height;
  const uint8_t* v = u + static_cast<size_t>(width / 2) * (height / 2);
  return {{y, u, v}, {width, width / 2, width / 2}};
}

MutablePicture InputPicture::MutableView() {
  uint8_t* y = data.data();
  uint8_t* u = y + static_cast<size_t>(width) * height;
  uint8_t* v = u + static_cast<size_t>(width / 2) * (height / 2);
  return {{y, u, v}, {width, width / 2, width / 2}};
}

InputPicture MovingPattern(int channel, uint64_t frame, int width, int height) {
  InputPicture p(width, height, InputPicture::Unfilled{});
  MutablePicture m = p.MutableView();
  // Each row is the same 128-pixel ramp, shifted by 2 a row: copied from one
  // long ramp.
  std::vector<uint8_t> ramp(static_cast<size_t>(width) + 128);
  // Values 32 to 159, repeating every 128 entries.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(32 + (i & 0x7F));
  for (int y = 0; y < height; ++y) {
    // Shifted 2 a row and 16 a channel, modulo 128; the ramp's 128 extra entries keep every row
    // inside it.
    const int shift = (2 * y + 16 * channel) & 0x7F;
    std::memcpy(m.plane[0] + y * m.stride[0], ramp.data() + shift, static_cast<size_t>(width));
  }
  std::memset(m.plane[1], 64 + 8 * channel, static_cast<size_t>(width / 2) * (height / 2));
  std::memset(m.plane[2], 192 - 8 * channel, static_cast<size_t>(width / 2) * (height / 2));
  const int block = 64;
  // x0 advances 8 a frame within [0, width - 64), so the block stays inside the row; pictures 64
  // or fewer pixels wide keep it at 0.
  const int x0 = static_cast<int>((frame * 8) % static_cast<uint64_t>(width > block ? width - block : 1));
  const int y0 = (channel * 32) % (height > block ? height - block : 1);
  for (int y = y0; y < y0 + block && y < height; ++y) {
    // Rows are clipped to the height, and the span is clipped to the width on narrow pictures.
    std::memset(m.plane[0] + y * m.stride[0] + x0, 235, static_cast<size_t>(block < width ? block : width));
  }
  return p;
}

}  // namespace cardmodel
