// One picture of a channel's input, I420 in one buffer (Y, then U, then V),
// and the moving pattern a channel shows when no test feeds it pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "cardmodel/encoder/picture.h"

namespace cardmodel {

constexpr int kInputWidth = 720;

struct InputPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> data;

  InputPicture() = default;
  InputPicture(int w, int h) : width(w), height(h), data(static_cast<size_t>(w) * h * 3 / 2) {}
  ConstPicture View() const;
  MutablePicture MutableView();
  bool operator==(const InputPicture& o) const {
    return width == o.width && height == o.height && data == o.data;
  }
};

// Channel c's pattern at frame n: a background of the channel's colour with a
// gradient, and a bright block that moves 8 pixels a frame.
InputPicture MovingPattern(int channel, uint64_t frame, int width, int height);

}  // namespace cardmodel
