// Small helpers the demo's checks share: a decoded picture as blue, green, red
// rows, how far one picture is from another, and saving bytes the demo made
// into a file.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "ZORV_MediaKit.h"
#include "platform/display/yuv_kernels.h"

namespace road {

// A decoded 4:2:0 picture as blue, green, red rows, and its size.
inline std::vector<uint8_t> PictureBgrRows(const ZORV_VIDEO_PICTURE& p, uint32_t* width, uint32_t* height) {
  const uint32_t w = *width = p.width, h = *height = p.height;
  std::vector<uint8_t> rows(size_t{w} * h * 3);
  const uint8_t* y = p.data;
  const uint8_t* u = y + size_t{w} * h;
  const uint8_t* v = u + size_t{w / 2} * (h / 2);
  for (uint32_t r = 0; r < h; ++r) {
    plat::yuv::RowBgrScalar(rows.data() + size_t{r} * w * 3, y + size_t{r} * w, u + size_t{r / 2} * (w / 2),
                            v + size_t{r / 2} * (w / 2), 0, w);
  }
  return rows;
}

// Peak signal-to-noise ratio of two byte runs of the same length, in dB;
// infinite when they are equal.
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t bytes) {
  double sse = 0;
  for (size_t i = 0; i < bytes; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sse += d * d;
  }
  return sse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * static_cast<double>(bytes) / sse);
}

// The same over two pictures; 0 when their sizes differ or they are empty.
inline double Psnr(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size() || a.empty()) return 0;
  return Psnr(a.data(), b.data(), a.size());
}

inline bool SaveFile(const std::string& path, const uint8_t* data, uint32_t length) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), length);
  return static_cast<bool>(out);
}

}  // namespace road
