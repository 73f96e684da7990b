#include "cardmodel/serial_bus.h"

#include "cardmodel/card_stall.h"

namespace cardmodel {

namespace {
constexpr uint32_t kStart = 1u << 24;
constexpr uint32_t kDone = 1u << 24;
}  // namespace

std::array<uint8_t, 256>* SerialBus::Device(uint8_t address) {
  auto it = devices_.find(address & 0xFE);
  return it == devices_.end() ? nullptr : &it->second;
}

void SerialBus::Write(uint32_t value, bool enabled) {
  shown_ = value & ~kDone & 0x00FFFFFFu;
  completes_ = false;
  if (!(value & kStart) || !enabled) return;
  ++commands_;
  uint8_t address = static_cast<uint8_t>(value >> 16);
  uint8_t index = static_cast<uint8_t>(value >> 8);
  uint8_t data = static_cast<uint8_t>(value);
  std::array<uint8_t, 256>* device = Device(address);
  if (!device) return;  // no answer: the low byte keeps what was written
  if (address & 1) {
    shown_ = (shown_ & ~0xFFu) | (*device)[index];
  } else {
    (*device)[index] = data;
  }
  completes_ = true;
  busyReads_ = kBusyReads;
}

uint32_t SerialBus::Read(bool stalled) {
  if (stalled || !completes_) return shown_;
  if (busyReads_ > 0) {
    --busyReads_;
    return shown_;
  }
  return shown_ | kDone;
}

}  // namespace cardmodel
