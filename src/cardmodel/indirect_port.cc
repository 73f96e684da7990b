/*
 * Runs each indirect command for the busy count WriteCommand sets, counting it down on unstalled
 * status reads. Complete applies the command when the count reaches zero, from the last
 * ReadCommand or from Settle. A write command stores the data register's value from when the
 * command was written.
 */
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
  // A stalled read leaves the count untouched, so the command takes longer.
  if (stalled) return command_ | kBusy;
  if (busyReads_ > 0 && --busyReads_ == 0) Complete();
  return busyReads_ > 0 ? (command_ | kBusy) : command_;
}

void IndirectPort::Settle() {
  if (busyReads_ > 0) {
    busyReads_ = 0;
    Complete();
  }
}

bool IndirectPort::WriteCommand(uint32_t value) {
  if (Busy()) return false;
  command_ = value & ~kBusy;
  latched_ = data_;
  busyReads_ = kBusyReads;
  return true;
}

bool IndirectPort::WriteData(uint32_t value) {
  if (Busy()) return false;
  data_ = value;
  return true;
}

void IndirectPort::Complete() {
  uint32_t address = command_ & kAddressMask;
  switch (command_ >> 24) {
    case kOpRead:
      // The hook is tried first; otherwise the stored value is used, 0 for an address never
      // written.
      if (!readHook_ || !readHook_(address, &data_)) data_ = Register(address);
      break;
    case kOpWrite:
      if (!writeHook_ || !writeHook_(address, latched_)) registers_[address] = latched_;
      // Counted even when the write hook takes the value.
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
