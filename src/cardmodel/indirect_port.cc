#include "cardmodel/indirect_port.h"

#include "cardmodel/card_stall.h"

namespace cardmodel {

namespace {
constexpr uint32_t kBusy = 0x80000000u;
constexpr uint32_t kAddressMask = 0x00FFFFFFu;
constexpr uint32_t kOpRead = 0x02;
constexpr uint32_t kOpWrite = 0x03;
}  // namespace

uint32_t IndirectPort::ReadCommand(bool stalled) {
  if (stalled) return command_ | kBusy;
  if (busyReads_ > 0) --busyReads_;
  return busyReads_ > 0 ? (command_ | kBusy) : command_;
}

void IndirectPort::WriteCommand(uint32_t value) {
  // A command written while one runs replaces it, as on the chip: the driver
  // waits for the port to be idle first.
  // The effect is immediate; the busy bit only makes the next poll wait.
  command_ = value & ~kBusy;
  busyReads_ = kBusyReads;
  Complete();
}

void IndirectPort::Complete() {
  uint32_t address = command_ & kAddressMask;
  switch (command_ >> 24) {
    case kOpRead:
      data_ = Register(address);
      break;
    case kOpWrite:
      registers_[address] = data_;
      ++writes_;
      break;
    default:
      break;
  }
}

uint32_t IndirectPort::Register(uint32_t address) const {
  auto it = registers_.find(address);
  return it == registers_.end() ? 0 : it->second;
}

}  // namespace cardmodel
