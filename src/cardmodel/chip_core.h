// The chip's clocks and its encoder cores. Nothing of the chip's own activity
// (the tick, capture, audio, encoding) runs until the clock set-up has been
// written: 0xD171 to 0x8018, 0x284 to 0x8020 and 0x20 to 0x8024, then 0xD to
// 0x801C. The cores start on a rising bit 3 of register 0x14 and run while it
// stays set; they encode only when both microcode images were whole at their
// start: the first written to registers 0x2000-0x2FFC while 0x101C is 1, the
// second in chip memory at page 0x80, offsets 0x2000-0x3FFF.
#pragma once

#include <array>
#include <cstdint>

#include "driver/images/chip_images.h"

namespace cardmodel {

class ChipMemory;

class ChipCore {
 public:
  // A register write the core watches; registers is the register file after it.
  // The clocks' start time is read from the clock only when they start, as
  // most writes never need it.
  void OnWrite(uint32_t offset, uint32_t value, const uint32_t* registers, const ChipMemory& memory);

  bool ClocksRunning() const { return clocksRunning_; }
  int64_t ClocksStartNs() const { return clocksStartNs_; }
  bool FirstImageWhole() const { return firstWhole_; }
  bool SecondImageWhole() const { return secondWhole_; }
  // The cores run with both images whole: encoding is possible.
  bool EncoderReady() const { return running_ && firstWhole_ && secondWhole_; }

  static constexpr uint32_t kFirstImageBase = 0x2000;
  static constexpr uint64_t kSecondImageAddress = 0x80ull * 0x80000 + 0x2000;

 private:
  bool clocksRunning_ = false;
  int64_t clocksStartNs_ = 0;
  bool loadingFirst_ = false;
  std::array<uint32_t, capdrv::images::kFirstMicrocodeWords> firstStore_{};
  bool firstWhole_ = false;
  bool secondWhole_ = false;
  bool running_ = false;
};

}  // namespace cardmodel
