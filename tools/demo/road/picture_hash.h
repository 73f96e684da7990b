// The hash a recorded picture is compared by: of its I420 bytes, as the card
// model's reconstruction holds them and as the decoder hands them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace road {

inline uint64_t PictureHash(const uint8_t* data, size_t bytes) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data), bytes));
}

}  // namespace road
