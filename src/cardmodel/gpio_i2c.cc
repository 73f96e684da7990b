/*
 * Models the GPIO register and the bit-banged I2C target on its first two pins. Each Gpio::Write
 * works out the clock and data lines from the written levels and enables and hands them to
 * I2cTarget::OnBus. OnBus steps a per-byte state machine on clock edges and START and STOP
 * conditions. Data bytes of a write wait in pending_ and reach registers_ only once Settle finds
 * the write cycle over, which both OnBus and Registers check first. Gpio::Line reads back the data
 * line with the target's pull-low taking priority over the master.
 */
#include "cardmodel/gpio_i2c.h"

namespace cardmodel {

std::array<uint8_t, 256>& I2cTarget::Registers() {
  Settle(Clock::now());
  return registers_;
}

void I2cTarget::Settle(Clock::time_point now) {
  if (!cycleRunning_ || now < cycleEnd_) return;
  // Applied in arrival order, so a byte written twice to one index keeps the later value.
  for (auto [index, value] : pending_) registers_[index] = value;
  pending_.clear();
  cycleRunning_ = false;
}

void I2cTarget::StartWriteCycle(Clock::time_point now) {
  // A write transaction that carried only the address and index queues no bytes and starts no
  // cycle.
  if (pending_.empty()) return;
  cycleRunning_ = true;
  cycleEnd_ = now + writeCycle_;
}

bool I2cTarget::OnBus(bool clock, bool masterData) {
  if (!present_) return false;
  Clock::time_point now = Clock::now();
  Settle(now);
  bool data = masterData && !pullLow_;
  bool rising = clock && !clock_;
  bool falling = !clock && clock_;
  // data_ is the level the previous call recorded, so a change seen while the clock stays high is
  // a START or STOP, not a data bit.
  if (clock && clock_ && data != data_) {
    // Data changing while the clock is high: START (falling) or STOP (rising).
    if (!data) {
      ++starts_;
      if (cycleRunning_) ++faults_;  // the write cycle has not ended
      phase_ = Phase::kReceive;
      bits_ = 0;
      bytesInTransaction_ = 0;
    } else {
      // Only a write addressed to this target starts the cycle; reads and transactions for other
      // addresses do not.
      if (phase_ != Phase::kIdle && phase_ != Phase::kIgnore && !reading_) StartWriteCycle(now);
      phase_ = Phase::kIdle;
    }
    pullLow_ = false;
  } else if (rising) {
    if (phase_ == Phase::kReceive) {
      // Bits arrive most significant first.
      shift_ = static_cast<uint8_t>((shift_ << 1) | (data ? 1 : 0));
      ++bits_;
    } else if (phase_ == Phase::kMasterAck && data) {
      phase_ = Phase::kIgnore;  // not acknowledged: the read ends
    }
  } else if (falling) {
    switch (phase_) {
      case Phase::kReceive:
        // The byte is handled on the falling edge after the eighth rising edge, so the acknowledge
        // is driven through the whole ninth clock.
        if (bits_ == 8) ByteReceived();
        break;
      case Phase::kAckGiven:
        pullLow_ = false;
        if (reading_) {
          phase_ = Phase::kTransmit;
          // index_ is 8 bits wide, so reading on past register 255 wraps to 0.
          shift_ = registers_[index_++];
          bits_ = 0;
          DriveNextBit();
        } else {
          phase_ = Phase::kReceive;
          bits_ = 0;
        }
        break;
      case Phase::kTransmit:
        if (bits_ == 8) {
          pullLow_ = false;
          phase_ = Phase::kMasterAck;
        } else {
          DriveNextBit();
        }
        break;
      // The master acknowledged (data low at the rising edge), so the next byte follows.
      case Phase::kMasterAck:
        phase_ = Phase::kTransmit;
        shift_ = registers_[index_++];
        bits_ = 0;
        DriveNextBit();
        break;
      default:
        break;
    }
  }
  clock_ = clock;
  // Records the line as the bus shows it, the target's own pull included, for the next START or
  // STOP test.
  data_ = masterData && !pullLow_;
  return pullLow_;
}

void I2cTarget::ByteReceived() {
  uint8_t byte = shift_;
  bits_ = 0;
  int n = bytesInTransaction_++;
  if (n == 0) {
    // Compares without the read/write bit, which selects reading_.
    if ((byte & 0xFE) != address_) {
      phase_ = Phase::kIgnore;
      return;
    }
    reading_ = (byte & 1) != 0;
  } else if (n == 1) {
    index_ = byte;
  } else {
    // Bytes from the third on are data; the index advances and wraps at 256 like a read's.
    pending_.emplace_back(index_++, byte);
  }
  pullLow_ = true;  // acknowledge during the ninth clock
  phase_ = Phase::kAckGiven;
}

void I2cTarget::DriveNextBit() {
  // Drives bit 7 first; pulling low sends a 0, releasing lets the pull-up send a 1.
  pullLow_ = ((shift_ >> (7 - bits_)) & 1) == 0;
  ++bits_;
}

void Gpio::Write(uint32_t value) {
  written_ = value;
  // The target sees the lines as the master leaves them, with its own drive.
  bool clock = Line(0);
  // Open drain: the master holds data low only when pin 1 is enabled and its level bit is 0.
  bool masterData = !((written_ >> 9) & 1) || ((written_ >> 1) & 1);
  target_.OnBus(clock, masterData);
}

bool Gpio::Line(int pin) const {
  bool enabled = (written_ >> (8 + pin)) & 1;
  bool level = (written_ >> pin) & 1;
  // An undriven pin 0 reads high through the pull-up.
  if (pin == 0) return !enabled || level;
  if (pin == 1) return (!enabled || level) && !target_.PullsDataLow();
  return enabled ? level : ((inputs_ >> pin) & 1) != 0;
}

uint32_t Gpio::Read() const {
  uint32_t levels = 0;
  for (int pin = 0; pin < 8; ++pin) levels |= (Line(pin) ? 1u : 0u) << pin;
  // The enable bits and the bits above them read back as written.
  return (written_ & ~0xFFu) | levels;
}

void Gpio::SetInputLevel(int pin, bool level) {
  // Pins 0 and 1 always follow the bus, so their input levels are not stored.
  if (pin < 2 || pin > 7) return;
  inputs_ = static_cast<uint8_t>(level ? (inputs_ | (1u << pin)) : (inputs_ & ~(1u << pin)));
}

}  // namespace cardmodel
