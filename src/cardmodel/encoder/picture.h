// I420 pictures as the model encoder reads and writes them: three planes with
// their strides, chroma at half width and height.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cardmodel {

struct ConstPicture {
  const uint8_t* plane[3];
  ptrdiff_t stride[3];
};

struct MutablePicture {
  uint8_t* plane[3];
  ptrdiff_t stride[3];

  ConstPicture AsConst() const {
    return {{plane[0], plane[1], plane[2]}, {stride[0], stride[1], stride[2]}};
  }
};

}  // namespace cardmodel
