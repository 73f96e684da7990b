/*
 * Holds I420 test pictures whose chroma planes are half the luma size each way. View and
 * MutableView hand the model encoder plane pointers and strides over the owned vectors, so the
 * encoder reads and writes these planes directly. Crop, MovingPattern and Psnr work on the same
 * plane layout, in which each row's stride equals its plane width.
 */
#include "h264/test_picture.h"

#include <algorithm>
#include <cmath>

namespace h264test {

// Chroma sizes truncate. For example, 177 x 145 gets 88 x 72 chroma planes.
I420::I420(int w, int h) : width(w), height(h) {
  planes[0].assign(static_cast<size_t>(w) * h, 0);
  planes[1].assign(static_cast<size_t>(w / 2) * (h / 2), 0);
  planes[2].assign(static_cast<size_t>(w / 2) * (h / 2), 0);
}

cardmodel::ConstPicture I420::View() const {
  return {{planes[0].data(), planes[1].data(), planes[2].data()}, {width, width / 2, width / 2}};
}

cardmodel::MutablePicture I420::MutableView() {
  return {{planes[0].data(), planes[1].data(), planes[2].data()}, {width, width / 2, width / 2}};
}

// Source rows are read with this picture's own plane widths as strides. w and h must not exceed
// this picture's size.
I420 I420::Crop(int w, int h) const {
  I420 out(w, h);
  for (int p = 0; p < 3; ++p) {
    for (int y = 0; y < out.PlaneHeight(p); ++y) {
      for (int x = 0; x < out.PlaneWidth(p); ++x) {
        out.planes[p][static_cast<size_t>(y) * out.PlaneWidth(p) + x] =
            planes[p][static_cast<size_t>(y) * PlaneWidth(p) + x];
      }
    }
  }
  return out;
}

I420 MovingPattern(int width, int height, int t) {
  I420 pic(width, height);
  // The box is a third of the smaller side, with a minimum of 8. For example, 176 x 144 gives 48.
  const int boxSize = std::max(8, std::min(width, height) / 3);
  // The box steps 7 pixels right and 3 down per t and wraps within the room left beside it. The
  // max(1, ...) keeps the modulus nonzero when the box fills the picture.
  const int boxX = (t * 7) % std::max(1, width - boxSize);
  const int boxY = (t * 3) % std::max(1, height - boxSize);
  // The 6-pixel bar moves 13 pixels per t and wraps at the right edge.
  const int barX = (t * 13) % width;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int v = 40 + (x * 120) / width + (y * 60) / height;
      if (x >= boxX && x < boxX + boxSize && y >= boxY && y < boxY + boxSize) {
        const int u = x - boxX, w = y - boxY;
        // The box texture is a sine-cosine ripple plus a 4 x 4 checker that adds 80. It can
        // overshoot, which the clamp below catches.
        v = 60 + static_cast<int>(60 * std::sin(u * 0.4) * std::cos(w * 0.3)) + ((u / 4 + w / 4) % 2) * 80;
      }
      if (x >= barX && x < barX + 6) v = 220;
      pic.planes[0][static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::clamp(v, 16, 235));
    }
  }
  for (int y = 0; y < height / 2; ++y) {
    for (int x = 0; x < width / 2; ++x) {
      // Chroma sample (x, y) covers luma (2x, 2y), so the box test is made on doubled coordinates.
      const bool inBox = 2 * x >= boxX && 2 * x < boxX + boxSize && 2 * y >= boxY && 2 * y < boxY + boxSize;
      pic.planes[1][static_cast<size_t>(y) * (width / 2) + x] =
          static_cast<uint8_t>(inBox ? 90 + (x % 8) * 4 : 128 + (x * 40) / width);
      pic.planes[2][static_cast<size_t>(y) * (width / 2) + x] =
          static_cast<uint8_t>(inBox ? 170 - (y % 8) * 4 : 128 - (y * 40) / height);
    }
  }
  return pic;
}

// The error is pooled over every sample of all three planes. b must have the same plane sizes as
// a.
double Psnr(const I420& a, const I420& b) {
  double sse = 0;
  size_t count = 0;
  for (int p = 0; p < 3; ++p) {
    for (size_t i = 0; i < a.planes[p].size(); ++i) {
      const double d = static_cast<double>(a.planes[p][i]) - b.planes[p][i];
      sse += d * d;
    }
    count += a.planes[p].size();
  }
  // Identical pictures would make the log infinite, so they report a fixed 99.
  if (sse == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(count) / sse);
}

}  // namespace h264test
