// A block of registers with behaviour that another part of the model (the
// encoder, the inputs) plugs into the card. Every call comes under the
// model's lock. Blocks serve registers only: the memory window (from
// 0x80000) is the chip memory's, and its accesses do not reach them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/clock/clock.h"

namespace cardmodel {

class CardModel;

class CardBlock {
 public:
  virtual ~CardBlock() = default;
  // True when the block serves the offset (value set for a read); false lets
  // the card handle it as it would without the block.
  virtual bool Read(CardModel& card, uint32_t offset, uint32_t* value) = 0;
  virtual bool Write(CardModel& card, uint32_t offset, uint32_t value) = 0;
  // Every offset the block's Read or Write acts on: at the others the card
  // may serve the register as its own without asking. Empty: every offset.
  virtual std::vector<uint32_t> Offsets() const { return {}; }
  // The block's own activity on the card's thread: when it is next due, and
  // what it does then.
  virtual int64_t NextDeadline() const { return plat::clock::kNever; }
  virtual void Run(CardModel&, int64_t) {}
};

}  // namespace cardmodel
