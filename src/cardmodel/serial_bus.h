// The chip's serial-bus master at 0x18014 and the video decoder chips on its
// bus, each a 256-byte register file at an even bus address (written at that
// address, read at the odd one above it).
#pragma once

#include <array>
#include <cstdint>
#include <map>

namespace cardmodel {

class SerialBus {
 public:
  static constexpr uint32_t kRegister = 0x18014;

  void AddDevice(uint8_t address) { devices_[address & 0xFE].fill(0); }
  void RemoveDevice(uint8_t address) { devices_.erase(address & 0xFE); }
  bool HasDevice(uint8_t address) const { return devices_.count(address & 0xFE) != 0; }
  // A device's register file (null when absent).
  std::array<uint8_t, 256>* Device(uint8_t address);

  // enabled: the master is switched on (bit 0 of 0x18048 and 0x800C = 1).
  void Write(uint32_t value, bool enabled);
  uint32_t Read(bool stalled);
  uint64_t Commands() const { return commands_; }

 private:
  std::map<uint8_t, std::array<uint8_t, 256>> devices_;
  uint32_t shown_ = 0;    // what a read returns once the command is done
  int busyReads_ = 0;     // reads before completion shows
  bool completes_ = false;  // false: nobody answered, completion never shows
  uint64_t commands_ = 0;
};

}  // namespace cardmodel
