// The interrupt status register 0x18000 (write 1 to clear), the enable mask
// 0x18004 and the per-channel completion bits 0x18008 (write 1 to clear:
// bits 0-15 preview pictures, bits 16-31 audio slots). The card's line is
// level-triggered: asserted while an enabled status bit is set. Status bits
// 0-7 are gated by the same bits of the enable mask; the bits above are not
// maskable. Status bit 8 (audio) stays raised while an audio bit of 0x18008
// is set. Status bit 9 (a picture transfer done) is polled: it raises no
// interrupt.
#pragma once

#include <cstdint>

namespace cardmodel {

class InterruptStatus {
 public:
  static constexpr uint32_t kStatus = 0x18000;
  static constexpr uint32_t kEnable = 0x18004;
  static constexpr uint32_t kChannelBits = 0x18008;
  static constexpr uint32_t kAudio = 1u << 8;
  static constexpr uint32_t kAudioChannelBits = 0xFFFF0000u;
  static constexpr uint32_t kPolled = 1u << 9;

  void Raise(uint32_t bits) { status_ |= bits; }
  void Acknowledge(uint32_t bits) { status_ &= ~bits; }
  void SetEnable(uint32_t mask) { enable_ = mask; }
  void RaiseChannelBits(uint32_t bits) { channelBits_ |= bits; }
  void AcknowledgeChannelBits(uint32_t bits) { channelBits_ &= ~bits; }

  uint32_t Status() const { return status_ | ((channelBits_ & kAudioChannelBits) ? kAudio : 0); }
  uint32_t Enable() const { return enable_; }
  uint32_t ChannelBits() const { return channelBits_; }
  bool Asserted() const { return (Status() & ((enable_ & 0xFF) | ~0xFFu) & ~kPolled) != 0; }

 private:
  uint32_t status_ = 0;
  uint32_t enable_ = 0;
  uint32_t channelBits_ = 0;
};

}  // namespace cardmodel
