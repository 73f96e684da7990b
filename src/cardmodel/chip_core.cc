/*
 * Watches each register write after it has landed in the register file, to start the clocks,
 * collect the first microcode image and check the second one; its flags only ever turn on through
 * these writes.
 */
#include "cardmodel/chip_core.h"

#include "cardmodel/chip_memory.h"
#include "platform/clock/clock.h"

namespace cardmodel {

namespace {
constexpr uint32_t kClockRegisters[3][2] = {{0x8018, 0xD171}, {0x8020, 0x284}, {0x8024, 0x20}};
constexpr uint32_t kClockStart = 0x801C;
constexpr uint32_t kClockStartValue = 0xD;
constexpr uint32_t kLoadFirst = 0x101C;
constexpr uint32_t kCoreControl = 0x14;
constexpr uint32_t kCoreRun = 1u << 3;
}  // namespace

void ChipCore::OnWrite(uint32_t offset, uint32_t value, const uint32_t* registers,
                       const ChipMemory& memory) {
  // The clock registers are checked only when 0xD reaches the start register, so they must be
  // written first; once running, the clocks are never stopped here.
  if (offset == kClockStart && value == kClockStartValue && !clocksRunning_) {
    bool set = true;
    for (const auto& [reg, want] : kClockRegisters) set = set && registers[reg / 4] == want;
    if (set) {
      clocksRunning_ = true;
      clocksStartNs_ = plat::clock::Now();
    }
  } else if (offset == kLoadFirst) {
    // Writing 1 zeroes the store, so words not written compare as 0; any other value ends the load
    // and compares all words.
    if (value == 1) {
      loadingFirst_ = true;
      firstStore_.fill(0);
    } else if (loadingFirst_) {
      loadingFirst_ = false;
      firstWhole_ = firstStore_ == capdrv::images::kFirstMicrocode;
    }
  } else if (loadingFirst_ && offset >= kFirstImageBase &&
             offset < kFirstImageBase + 4 * capdrv::images::kFirstMicrocodeWords) {
    firstStore_[(offset - kFirstImageBase) / 4] = value;
  } else if (offset == kCoreControl) {
    bool run = (value & kCoreRun) != 0;
    // The second image is re-read only on a rising bit 3, so later changes to chip memory while it
    // stays set leave secondWhole_ as it was.
    if (run && !running_) {
      bool whole = true;
      for (size_t i = 0; i < capdrv::images::kSecondMicrocodeWords && whole; ++i) {
        whole = memory.ReadWord(kSecondImageAddress + 4 * i) == capdrv::images::kSecondMicrocode[i];
      }
      secondWhole_ = whole;
    }
    running_ = run;
  }
}

}  // namespace cardmodel
