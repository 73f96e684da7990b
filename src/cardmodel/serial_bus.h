// The chip's serial-bus master at 0x18014 and the video decoder chips on its
// bus, each a 256-byte register file at an even bus address (written at that
// address, read at the odd one above it).
//
// A command runs for a few reads of the register. Only then does it reach the
// device (the byte written lands, or the byte read shows in bits 0-7) and bit
// 24 report completion; until then the register reads back the command word.
// A device that does not answer ends the command without completion. A command
// written while one runs is a protocol fault: counted and ignored.
#pragma once

#include <array>
#include <cstdint>
#include <map>

namespace cardmodel {

class SerialBus {
 public:
  static constexpr uint32_t kRegister = 0x18014;

  // A device whose registers come up as power-on: all zero, or as given.
  void AddDevice(uint8_t address) { devices_[address & 0xFE].fill(0); }
  void AddDevice(uint8_t address, const std::array<uint8_t, 256>& powerOn) { devices_[address & 0xFE] = powerOn; }
  void RemoveDevice(uint8_t address) { devices_.erase(address & 0xFE); }
  bool HasDevice(uint8_t address) const { return devices_.count(address & 0xFE) != 0; }
  // A device's register file (null when absent).
  std::array<uint8_t, 256>* Device(uint8_t address);
  const std::array<uint8_t, 256>* Device(uint8_t address) const;

  // enabled: the master is switched on (bit 0 of 0x18048 and 0x800C = 1).
  // False when the command came while one was running (a protocol fault).
  bool Write(uint32_t value, bool enabled);
  uint32_t Read(bool stalled);
  bool Busy() const { return busyReads_ > 0; }
  // Lets a running command finish now (for looking at the devices' state).
  void Settle();
  uint64_t Commands() const { return commands_; }

 private:
  void Complete();
  std::map<uint8_t, std::array<uint8_t, 256>> devices_;
  uint32_t command_ = 0;  // the running or last command
  uint32_t shown_ = 0;    // what a read returns
  int busyReads_ = 0;     // > 0 while a command runs
  uint64_t commands_ = 0;
};

}  // namespace cardmodel
