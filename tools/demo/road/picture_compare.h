// Small helpers the demo's checks share: how far one picture is from another,
// and saving bytes the demo made into a file.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace road {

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
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  return Psnr(a.data(), b.data(), a.size());
}

inline bool SaveFile(const std::string& path, const uint8_t* data, uint32_t length) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), length);
  return static_cast<bool>(out);
}

}  // namespace road
