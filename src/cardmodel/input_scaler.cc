#include "cardmodel/input_scaler.h"

#include <vector>

namespace cardmodel {

namespace {

constexpr int kActiveWidth = 704;

struct PlaneView {
  const uint8_t* data;
  int stride;
  int width;
  int height;
};

// Each output pixel takes the first source pixel of the rectangle it covers,
// as the chip's decimation drops the others (for 288 lines out of 576, one
// field).
void Reduce(const PlaneView& src, uint8_t* dst, int width, int height) {
  std::vector<int> column(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) column[x] = x * src.width / width;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = src.data + static_cast<ptrdiff_t>(y * src.height / height) * src.stride;
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * width;
    for (int x = 0; x < width; ++x) out[x] = row[column[x]];
  }
}

InputPicture ReducePicture(const InputPicture& from, int cropLeft, int sourceWidth, int width, int height) {
  InputPicture to(width, height);
  const ConstPicture in = from.View();
  const MutablePicture out = to.MutableView();
  for (int p = 0; p < 3; ++p) {
    const int shift = p == 0 ? 0 : 1;
    const int left = cropLeft >> shift;
    const PlaneView src{in.plane[p] + left, static_cast<int>(in.stride[p]), sourceWidth >> shift,
                        from.height >> shift};
    Reduce(src, out.plane[p], width >> shift, height >> shift);
  }
  return to;
}

}  // namespace

ScalerFactors ScalerFactorsOf(uint32_t reg200) {
  ScalerFactors f;
  if (reg200 & (1u << 4)) f.horizontal = 2;
  if (reg200 & (1u << 5)) f.horizontal = 4;
  if (reg200 & (1u << 6)) f.vertical = 2;
  if (reg200 & (1u << 7)) f.vertical = 4;
  return f;
}

InputPicture ScaleForEncoder(const InputPicture& capture, int width, int height, ScalerFactors factors) {
  const int portWidth = width * factors.horizontal;
  const int portHeight = height * factors.vertical;
  const bool active = portWidth <= kActiveWidth && kActiveWidth % portWidth == 0 && capture.width >= kActiveWidth;
  const int cropLeft = active ? (capture.width - kActiveWidth) / 2 : 0;
  const int sourceWidth = active ? kActiveWidth : capture.width;
  InputPicture port = ReducePicture(capture, cropLeft, sourceWidth, portWidth, portHeight);
  if (factors.horizontal == 1 && factors.vertical == 1) return port;
  return ReducePicture(port, 0, portWidth, width, height);
}

}  // namespace cardmodel
