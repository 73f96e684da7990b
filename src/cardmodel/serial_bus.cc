/*
 * Models the serial-bus master register and its devices, which are keyed by even address. Write
 * starts a command and sets a read countdown. Unstalled reads count down, and Complete then
 * applies the command to the device, or leaves it without completion when no device answers.
 */
#include "cardmodel/serial_bus.h"

#include "cardmodel/card_stall.h"

namespace cardmodel {

namespace {
constexpr uint32_t kStart = 1u << 24;
constexpr uint32_t kDone = 1u << 24;
}  // namespace

std::array<uint8_t, 256>* SerialBus::Device(uint8_t address) {
  // The low bit is dropped, so the odd read address finds the same device as the even write
  // address.
  auto it = devices_.find(address & 0xFE);
  return it == devices_.end() ? nullptr : &it->second;
}

const std::array<uint8_t, 256>* SerialBus::Device(uint8_t address) const {
  auto it = devices_.find(address & 0xFE);
  return it == devices_.end() ? nullptr : &it->second;
}

bool SerialBus::Write(uint32_t value, bool enabled) {
  // A busy write changes nothing, not even the value read back.
  if (Busy()) return false;
  // The start bit and the done bit are the same bit, so a new write always clears completion; the
  // top byte is dropped.
  shown_ = value & ~kDone & 0x00FFFFFFu;
  // A write without start, or while the master is off, only changes what reads back and is not
  // counted.
  if (!(value & kStart) || !enabled) return true;
  ++commands_;
  command_ = value;
  busyReads_ = kBusyReads;
  return true;
}

uint32_t SerialBus::Read(bool stalled) {
  // Stalled reads do not count down, so a command cannot finish while the card is stalled.
  if (!stalled && busyReads_ > 0 && --busyReads_ == 0) Complete();
  return shown_;
}

void SerialBus::Settle() {
  if (busyReads_ > 0) {
    busyReads_ = 0;
    Complete();
  }
}

void SerialBus::Complete() {
  uint8_t address = static_cast<uint8_t>(command_ >> 16);
  uint8_t index = static_cast<uint8_t>(command_ >> 8);
  uint8_t data = static_cast<uint8_t>(command_);
  std::array<uint8_t, 256>* device = Device(address);
  if (!device) return;  // no answer: no completion, the low byte keeps what was written
  if (address & 1) {
    // Odd addresses are reads: the device byte replaces bits 0-7.
    shown_ = (shown_ & ~0xFFu) | (*device)[index];
  } else {
    (*device)[index] = data;
  }
  shown_ |= kDone;
}

}  // namespace cardmodel
