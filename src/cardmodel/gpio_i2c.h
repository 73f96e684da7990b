// The general-purpose I/O register 0x9800 (eight pins: levels in bits 0-7,
// output enables in bits 8-15) and the I2C device wired to pins 0 (clock)
// and 1 (data), which are open-drain lines with a pull-up.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace cardmodel {

// A bit-banged I2C target with a 256-byte register file: a write transaction
// sets the register index and writes bytes from it on; a read transaction
// returns bytes from the index on. It acknowledges by pulling data low.
//
// The bytes of a write transaction land only at the end of the write cycle
// that its STOP begins (on the real clock: the master's pause after a STOP is
// a busy loop, so no virtual clock moves meanwhile); reads before then see the
// old bytes. A START during the write cycle is a protocol fault (counted; the
// transaction is served).
class I2cTarget {
 public:
  using Clock = std::chrono::steady_clock;

  void SetAddress(uint8_t writeAddress) { address_ = writeAddress & 0xFE; }
  void SetPresent(bool present) { present_ = present; }
  void SetWriteCycle(std::chrono::nanoseconds cycle) { writeCycle_ = cycle; }
  // The register file with every finished write cycle applied.
  std::array<uint8_t, 256>& Registers();
  uint64_t Faults() const { return faults_; }

  // The lines after a master change (data as the master leaves it); returns
  // whether the target pulls data low now.
  bool OnBus(bool clock, bool masterData);
  bool PullsDataLow() const { return pullLow_; }
  uint64_t Starts() const { return starts_; }

 private:
  enum class Phase { kIdle, kReceive, kAckGiven, kTransmit, kMasterAck, kIgnore };
  void ByteReceived();
  void DriveNextBit();
  void Settle(Clock::time_point now);
  void StartWriteCycle(Clock::time_point now);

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
  // Bytes written by the current or last write transaction, waiting for its
  // write cycle.
  std::vector<std::pair<uint8_t, uint8_t>> pending_;
  bool cycleRunning_ = false;
  Clock::time_point cycleEnd_{};
  std::chrono::nanoseconds writeCycle_{500};
  uint64_t faults_ = 0;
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
