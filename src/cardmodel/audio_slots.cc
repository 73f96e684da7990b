/*
 * Generates each audio channel's slots on a schedule and hands them out through callbacks. Update
 * starts channels and frees held slots, and NextDeadline gives the earliest slot due. The header's
 * Run then either fills each due slot through FillSlot or drops it through HeldSlotDue. Each
 * channel alternates between its two slots through its filling index, and a held flag blocks reuse
 * of a slot until a release pulse.
 */
#include "cardmodel/audio_slots.h"

#include <cmath>

#include "platform/clock/clock.h"
#include "zorv_le.h"

namespace cardmodel {

void AudioSlots::Update(uint32_t activeMask, uint32_t audioOn, int64_t nowNs) {
  // Only the rising edge of the release bit frees slots: keeping the bit set frees them once, not
  // on every call.
  if ((audioOn & kReleaseBit) && !(lastAudioOn_ & kReleaseBit)) {
    for (Channel& ch : channels_) ch.held[0] = ch.held[1] = false;
  }
  lastAudioOn_ = audioOn;
  for (int c = 0; c < kAudioChannels; ++c) {
    Channel& ch = channels_[c];
    bool active = (activeMask >> c) & 1;
    // A channel that starts counts its periods afresh from now, so its first slot falls due 31.5
    // ms later.
    if (active && !ch.active) {
      ch.phaseNs = nowNs;
      ch.sincePhase = 0;
    }
    ch.active = active;
  }
}

int64_t AudioSlots::NextSlot(int channel) const {
  const Channel& ch = channels_[channel];
  return ch.phaseNs + static_cast<int64_t>(ch.sincePhase + 1) * kAudioSlotNs;
}

int64_t AudioSlots::NextDeadline() const {
  int64_t next = plat::clock::kNever;
  for (int c = 0; c < kAudioChannels; ++c) {
    if (channels_[c].active && NextSlot(c) < next) next = NextSlot(c);
  }
  return next;
}

bool AudioSlots::HeldSlotDue(int c) {
  Channel& ch = channels_[c];
  if (!ch.held[ch.filling]) return false;
  ++ch.sincePhase;
  ++ch.lost;
  return true;
}

void AudioSlots::SlotContent(int c, uint64_t n, uint8_t* slot) const {
  // A tone of its own per channel, continuous from slot to slot.
  const double hz = 300.0 + 50.0 * c;
  for (int i = 0; i < kAudioSamplesPerSlot; ++i) {
    double t = static_cast<double>(n * kAudioSamplesPerSlot + i) / 8000.0;
    auto sample = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * hz * t));
    zorv::StoreLE16(slot + 2 * i, static_cast<uint16_t>(sample));
  }
  uint32_t check = 0;
  for (int w = 0; w < 96; ++w) check ^= zorv::LoadLE32(slot + 4 * w);
  if ((spoiled_ >> c) & 1) check = ~check;
  zorv::StoreLE32(slot + kAudioCheckWordOffset, check);
  zorv::StoreLE32(slot + kAudioCheckWordOffset + 4, 0);
}

uint32_t AudioSlots::FillSlot(int c, const uint32_t* registers, uint8_t* slot) {
  Channel& ch = channels_[c];
  SlotContent(c, ch.slots, slot);
  const int port = c / 4;
  // Channel 6 filling its second slot is on port 1, reads its base from register 0x180AC, and
  // writes 1024 bytes past that base.
  uint32_t base = registers[(kSlotAddresses + 8 * port + 4 * ch.filling) / 4];
  // Held for the driver, which hears of it by the channel's interrupt.
  ch.held[ch.filling] = ((registers[kAudioInterrupt / 4] >> c) & 1) != 0;
  ch.filling ^= 1;
  ++ch.sincePhase;
  ++ch.slots;
  return base ? base + kAudioSlotBytes * (c % 4) : 0;
}

uint32_t AudioSlots::FillingBits() const {
  uint32_t bits = 0;
  for (int c = 0; c < kAudioChannels; ++c) bits |= channels_[c].filling << (16 + c);
  return bits;
}

}  // namespace cardmodel
