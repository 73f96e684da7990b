// GUID: the 16-byte identifier DirectDraw gives each display device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace plat {

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  friend bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
};
static_assert(sizeof(GUID) == 16);
static_assert(offsetof(GUID, Data4) == 8);

}  // namespace plat
