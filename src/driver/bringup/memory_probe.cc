/*
 * Tests whether the on-board memory keeps two addresses 0x400 apart. It writes a different pattern
 * to each through the memory window and reads the first address back. The registers it borrows are
 * saved and restored, and the memory configuration register is rewritten from the result.
 */
#include "driver/bringup/bring_up.h"
#include "driver/chip_access.h"

namespace capdrv {

namespace {
constexpr ULONG kFirstPattern = 0x53B927A6;
constexpr ULONG kSecondPattern = 0xC6A37E4B;
constexpr ULONG kSecondPatternOffset = 0x400;
constexpr ULONG kRegMemoryConfig = 0xA01C;
}  // namespace

ULONG ProbeMemory(PUCHAR r, PUCHAR window) {
  ULONG saved4 = ReadRegister(r, 0x4);
  ULONG saved880C = ReadRegister(r, 0x880C);
  ULONG saved8 = ReadRegister(r, 0x8);
  for (ULONG address : {0x3B98u, 0x3B9Cu, 0x3BA0u}) WriteIndirectRegister(r, address, 1);
  WriteRegister(r, 0x880C, 0);
  WriteRegister(r, 0x8, 0);
  WriteRegister(r, 0x4, 1);  // bulk transfer through the window
  WriteRegister(r, 0x8808, 0);
  WriteRegister(r, kRegMemoryConfig, 5);
  WriteRegister(r, kRegPage, 0);

  WriteRegister(window, 0, kFirstPattern);
  WriteRegister(window, kSecondPatternOffset, kSecondPattern);
  LARGE_INTEGER settle = MakeLargeInteger(-200000);  // 20 ms
  KeDelayExecutionThread(&settle);
  ULONG seen = ReadRegister(window, 0);

  WriteRegister(r, 0x4, saved4);
  WriteRegister(r, 0x8808, 0);
  WriteRegister(r, 0x880C, saved880C);
  WriteRegister(r, 0x8, saved8);

  // The second write reached the first address: the memory aliases them.
  ULONG config = ReadRegister(r, kRegMemoryConfig);
  // If the read returns the second pattern, the second write landed on address 0, so bits 0 and 1
  // are cleared. Any other value sets bit 0 and clears bit 1, so 0x6 becomes 0x5. Other bits are
  // kept.
  config = seen == kSecondPattern ? (config & ~3u) : ((config & ~2u) | 1u);
  WriteRegister(r, kRegMemoryConfig, config);
  return config;
}

}  // namespace capdrv
