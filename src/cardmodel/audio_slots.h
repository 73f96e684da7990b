// The chip's audio: each channel whose audio is on (bit c of 0x404C) fills
// its two 512-byte slots in turn in the host's memory, one slot each 31.5 ms
// (252 samples of 16-bit PCM at 8 kHz, then a check word at byte 504: the XOR
// of the slot's first 96 words). Port k's slots are at the addresses in
// 0x180A0 + 8k (first slots) and 0x180A4 + 8k (second slots), channel 4k + i
// at 512 x i from there. Bit 16 + c of 0x18010 names the slot being filled;
// a finished slot sets bit 16 + c of 0x18008 when the channel's audio
// interrupt (bit c of 0x400C) is on.
//
// A finished slot of a channel whose audio interrupt is on is held for its
// reader until a pulse of bit 17 of 0x404C (set, then clear), which frees
// every held slot of every channel. Audio
// whose slot is still held when it is due (both slots of the channel are
// held) is lost: nothing is written and nothing raised.
#pragma once

#include <array>
#include <cstdint>

namespace cardmodel {

constexpr int kAudioChannels = 16;
constexpr uint32_t kAudioSlotBytes = 512;
constexpr int kAudioSamplesPerSlot = 252;
constexpr int64_t kAudioSlotNs = 31'500'000;
constexpr uint32_t kAudioCheckWordOffset = 504;

class AudioSlots {
 public:
  static constexpr uint32_t kAudioOn = 0x404C;
  static constexpr uint32_t kAudioInterrupt = 0x400C;
  static constexpr uint32_t kSlotAddresses = 0x180A0;
  static constexpr uint32_t kFillingBits = 0x18010;
  static constexpr uint32_t kReleaseBit = 1u << 17;

  // audioOn: register 0x404C as it stands; activeMask the channels that run.
  void Update(uint32_t activeMask, uint32_t audioOn, int64_t nowNs);
  int64_t NextDeadline() const;
  // Completes every slot due by now: dma(physical, bytes, 512) writes it to
  // the host; raise(bits) sets completion bits of 0x18008.
  template <class Dma, class Raise>
  void Run(int64_t nowNs, const uint32_t* registers, Dma dma, Raise raise) {
    for (int c = 0; c < kAudioChannels; ++c) {
      while (channels_[c].active && NextSlot(c) <= nowNs) {
        if (HeldSlotDue(c)) continue;
        uint8_t slot[kAudioSlotBytes];
        uint32_t physical = FillSlot(c, registers, slot);
        if (physical) dma(physical, slot, kAudioSlotBytes);
        if ((registers[kAudioInterrupt / 4] >> c) & 1) raise(1u << (16 + c));
      }
    }
  }
  // Bits 16-31 of 0x18010.
  uint32_t FillingBits() const;
  uint64_t SlotsWritten(int channel) const { return channels_[channel].slots; }
  uint64_t SlotsLost(int channel) const { return channels_[channel].lost; }
  // For tests: the check words of the channels in mask no longer match.
  void SpoilCheckWords(uint32_t mask) { spoiled_ = mask; }
  // The bytes of channel c's slot number n (from 0) as the chip writes it.
  void SlotContent(int channel, uint64_t n, uint8_t* slot) const;

 private:
  struct Channel {
    bool active = false;
    int64_t phaseNs = 0;
    uint64_t sincePhase = 0;
    uint64_t slots = 0;
    uint64_t lost = 0;
    uint32_t filling = 0;
    bool held[2] = {false, false};
  };
  int64_t NextSlot(int channel) const;
  // The slot due now is still held: its audio is lost (counted, and the
  // period passes).
  bool HeldSlotDue(int channel);
  // The slot's bytes; returns its physical address (0: none set).
  uint32_t FillSlot(int channel, const uint32_t* registers, uint8_t* slot);

  std::array<Channel, kAudioChannels> channels_;
  uint32_t lastAudioOn_ = 0;
  uint32_t spoiled_ = 0;
};

}  // namespace cardmodel
