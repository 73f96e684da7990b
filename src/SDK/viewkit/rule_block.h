// The player's copy of the last rule block it received: the 2056 bytes of a
// rule frame's data as they came (little-endian), with the event window read
// through the little-endian helper and the block handed to the overlay as the
// shared packed record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorv_le.h"
#include "zorv_rule_block.h"

struct RuleBlockCopy {
  static constexpr size_t kSize = ZORV_RULE_BLOCK_SIZE;

  uint8_t bytes[kSize] = {};

  // How long after a motion frame's time stamp it covers pictures, ms.
  uint32_t EventWindow() const { return zorv::LoadLE32(bytes + offsetof(ZORV_RULE_BLOCK, eventWindow)); }

  // The packed record has no alignment of its own and exactly these bytes.
  const ZORV_RULE_BLOCK* Block() const { return reinterpret_cast<const ZORV_RULE_BLOCK*>(bytes); }
};

static_assert(sizeof(RuleBlockCopy) == sizeof(ZORV_RULE_BLOCK), "a rule block is 2056 bytes");
static_assert(alignof(ZORV_RULE_BLOCK) == 1, "the packed record reads from any byte");
