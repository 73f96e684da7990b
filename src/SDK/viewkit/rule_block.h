// ZORV_RULE_BLOCK: the 2056-byte block of a detection rule, as it travels in a
// rule frame's data (little-endian): byte 2 the rule kind, the event window in
// milliseconds at bytes 4-7, then the rule's regions or lines. The player
// keeps the block of the last rule frame it received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zorv_le.h"

struct ZORV_RULE_BLOCK {
  static constexpr size_t kSize = 2056;
  static constexpr size_t kEventWindowOffset = 4;

  uint8_t bytes[kSize];

  ZORV_RULE_BLOCK() { std::memset(bytes, 0, kSize); }

  // How long after a motion frame's time stamp it covers pictures, ms.
  uint32_t EventWindow() const { return zorv::LoadLE32(bytes + kEventWindowOffset); }
};

static_assert(sizeof(ZORV_RULE_BLOCK) == ZORV_RULE_BLOCK::kSize, "a rule block is 2056 bytes");
