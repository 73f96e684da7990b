// One contiguous I420 picture (Y, then U, then V; stride = width), as the
// media codec library hands out its pictures, with the views the card model's
// encoder takes.
#pragma once

#include <cstdint>
#include <vector>

#include "cardmodel/encoder/picture.h"

namespace demo {

using Bytes = std::vector<uint8_t>;

struct Picture {
  int width = 0;
  int height = 0;
  Bytes bytes;

  Picture(int w, int h) : width(w), height(h), bytes(static_cast<size_t>(w) * h * 3 / 2) {}
  uint8_t* Plane(int p) { return bytes.data() + PlaneOffset(p); }
  const uint8_t* Plane(int p) const { return bytes.data() + PlaneOffset(p); }
  cardmodel::ConstPicture View() const { return {{Plane(0), Plane(1), Plane(2)}, {width, width / 2, width / 2}}; }
  cardmodel::MutablePicture MutableView() {
    return {{Plane(0), Plane(1), Plane(2)}, {width, width / 2, width / 2}};
  }

 private:
  size_t PlaneOffset(int p) const {
    const size_t luma = static_cast<size_t>(width) * height;
    return p == 0 ? 0 : p == 1 ? luma : luma + luma / 4;
  }
};

}  // namespace demo
