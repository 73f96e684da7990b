// Blue, green, red pictures for the JPEG and still-picture tests: a smooth
// test pattern that JPEG keeps well, and the PSNR between two of them.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zorv::test {

struct BgrPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bytes;  // rows top first, 3 bytes a pixel, no padding

  uint8_t* Pixel(uint32_t x, uint32_t y) { return bytes.data() + (static_cast<size_t>(y) * width + x) * 3; }
  const uint8_t* Pixel(uint32_t x, uint32_t y) const {
    return bytes.data() + (static_cast<size_t>(y) * width + x) * 3;
  }
};

// Diagonal colour ramps with a soft ring: every row and column differs, and a
// flipped or shifted picture is far from the original.
inline BgrPicture MakePattern(uint32_t width, uint32_t height, bool grey = false) {
  BgrPicture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  const double cx = width * 0.4, cy = height * 0.6;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const double r = std::hypot(x - cx, y - cy) / (width + height + 1.0);
      const double ring = 40 * std::sin(r * 25);
      const double u = static_cast<double>(x) / (width > 1 ? width - 1 : 1);
      const double v = static_cast<double>(y) / (height > 1 ? height - 1 : 1);
      auto clamp = [](double d) { return static_cast<uint8_t>(d < 0 ? 0 : d > 255 ? 255 : std::lround(d)); };
      uint8_t* px = p.Pixel(x, y);
      if (grey) {
        px[0] = px[1] = px[2] = clamp(30 + 180 * (0.5 * u + 0.5 * v) + ring);
      } else {
        px[0] = clamp(40 + 170 * u + ring);         // blue
        px[1] = clamp(200 - 150 * v + ring / 2);    // green
        px[2] = clamp(60 + 90 * (u + v) - ring);    // red
      }
    }
  }
  return p;
}

// PSNR over every byte; +inf for equal pictures.
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

inline double Psnr(const BgrPicture& a, const BgrPicture& b) {
  if (a.width != b.width || a.height != b.height) return 0;
  return Psnr(a.bytes.data(), b.bytes.data(), a.bytes.size());
}

}  // namespace zorv::test
