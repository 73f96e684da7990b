// The general-purpose I/O register 0x9800 (eight pins: levels in bits 0-7,
// output enables in bits 8-15) and the I2C device wired to pins 0 (clock)
// and 1 (data), which are open-drain lines with a pull-up.
#pragma once

#include <array>
#include <cstdint>

namespace cardmodel {

// A bit-banged I2C target with a 256-byte register file: a write transaction
// sets the register index and writes bytes from it on; a read transaction
// returns bytes from the index on. It acknowledges by pulling data low.
class I2cTarget {
 public:
  void SetAddress(uint8_t writeAddress) { address_ = writeAddress & 0xFE; }
  void SetPresent(bool present) { present_ = present; }
  std::array<uint8_t, 256>& Registers() { return registers_; }

  // The lines after a master change (data as the master leaves it); returns
  // whether the target pulls data low now.
  bool OnBus(bool clock, bool masterData);
  bool PullsDataLow() const { return pullLow_; }
  uint64_t Starts() const { return starts_; }

 private:
  enum class Phase { kIdle, kReceive, kAckGiven, kTransmit, kMasterAck, kIgnore };
  void ByteReceived();
  void DriveNextBit();

  uint8_t address_ = 0xA0;
  bool present_ = true;
  std::array<uint8_t, 256> registers_{};
  bool clock_ = true;
  bool data_ = true;
  bool pullLow_ = false;
  Phase phase_ = Phase::kIdle;
  int bits_ = 0;
  uint8_t shift_ = 0;
  int bytesInTransaction_ = 0;
  bool reading_ = false;
  uint8_t index_ = 0;
  uint64_t starts_ = 0;
};

class Gpio {
 public:
  static constexpr uint32_t kRegister = 0x9800;

  void Write(uint32_t value);
  uint32_t Read() const;
  // The level an undriven pin (2-7) shows; pins 0 and 1 are the I2C bus.
  void SetInputLevel(int pin, bool level);
  I2cTarget& Target() { return target_; }

 private:
  bool Line(int pin) const;
  uint32_t written_ = 0;
  uint8_t inputs_ = 0xFF;
  I2cTarget target_;
};

}  // namespace cardmodel
