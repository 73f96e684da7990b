// The interrupt status register 0x18000 (write 1 to clear), the enable mask
// 0x18004 and the per-channel completion bits 0x18008 (write 1 to clear). The
// card's line is level-triggered: asserted while an enabled status bit is set.
// Status bits 0-7 are gated by the same bits of the enable mask; the bits
// above are not maskable.
#pragma once

#include <cstdint>

namespace cardmodel {

class InterruptStatus {
 public:
  static constexpr uint32_t kStatus = 0x18000;
  static constexpr uint32_t kEnable = 0x18004;
  static constexpr uint32_t kChannelBits = 0x18008;

  void Raise(uint32_t bits) { status_ |= bits; }
  void Acknowledge(uint32_t bits) { status_ &= ~bits; }
  void SetEnable(uint32_t mask) { enable_ = mask; }
  void RaiseChannelBits(uint32_t bits) { channelBits_ |= bits; }
  void AcknowledgeChannelBits(uint32_t bits) { channelBits_ &= ~bits; }

  uint32_t Status() const { return status_; }
  uint32_t Enable() const { return enable_; }
  uint32_t ChannelBits() const { return channelBits_; }
  bool Asserted() const { return (status_ & ((enable_ & 0xFF) | ~0xFFu)) != 0; }

 private:
  uint32_t status_ = 0;
  uint32_t enable_ = 0;
  uint32_t channelBits_ = 0;
};

}  // namespace cardmodel
