// The hash a recorded picture is compared by: of its I420 bytes, as the card
// model's reconstruction holds them and as the decoder hands them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace road {

inline uint64_t PictureHash(const uint8_t* data, size_t bytes) {
  // FNV-1a: the same value in every build and run.
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < bytes; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
  return h;
}

}  // namespace road
