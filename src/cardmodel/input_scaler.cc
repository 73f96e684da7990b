#include "cardmodel/input_scaler.h"

#include <cstring>
#include <vector>

namespace cardmodel {

namespace {

constexpr int kActiveWidth = 704;

// Where each of n output positions takes its pixel from in a source of
// sourceSize: the first source pixel of the span it covers, as the chip's
// decimation drops the others (for 288 lines out of 576, one field).
std::vector<int> Decimation(int n, int sourceSize) {
  std::vector<int> at(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) at[i] = static_cast<int>(int64_t{i} * sourceSize / n);
  return at;
}

// The port's decimation followed by the scaler's, as one map into the capture.
std::vector<int> TwoSteps(int n, int portSize, int sourceSize, int first) {
  const std::vector<int> port = Decimation(portSize, sourceSize);
  const std::vector<int> scaler = Decimation(n, portSize);
  std::vector<int> at(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) at[i] = first + port[scaler[i]];
  return at;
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
  InputPicture out(width, height, InputPicture::Unfilled{});
  const ConstPicture in = capture.View();
  const MutablePicture to = out.MutableView();
  for (int p = 0; p < 3; ++p) {
    const int shift = p == 0 ? 0 : 1;
    const int w = width >> shift;
    const int h = height >> shift;
    const std::vector<int> columns =
        TwoSteps(w, portWidth >> shift, sourceWidth >> shift, cropLeft >> shift);
    const std::vector<int> rows = TwoSteps(h, portHeight >> shift, capture.height >> shift, 0);
    const bool straight = columns.back() - columns.front() == w - 1;  // no column dropped
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = in.plane[p] + rows[y] * in.stride[p];
      uint8_t* o = to.plane[p] + y * to.stride[p];
      if (straight) {
        std::memcpy(o, row + columns.front(), static_cast<size_t>(w));
      } else {
        for (int x = 0; x < w; ++x) o[x] = row[columns[x]];
      }
    }
  }
  return out;
}

}  // namespace cardmodel
