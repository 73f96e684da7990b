/*
 * Loads the chip's two microcode images. The first goes through register space while 0x101C holds
 * 1; the second goes through the memory window with page bit 0x80 set. It then starts the encoder
 * cores and writes the memory configuration to 0xA01C and 0xA81C. On chips at 0xC012 or later it
 * first points 32 registers at 256-byte areas of the snapshot buffer. The caller holds the encoder
 * lock because the page register changes.
 */
#include "driver/bringup/bring_up.h"
#include "driver/chip_access.h"
#include "driver/images/chip_images.h"

namespace capdrv {

namespace {
constexpr ULONG kRegLoadFirst = 0x101C;
constexpr ULONG kFirstMicrocodeBase = 0x2000;
constexpr ULONG kSecondMicrocodePage = 0x80;
constexpr ULONG kWindowLoadControl = 0x44;
constexpr ULONG kSecondMicrocodeBase = 0x2000;
constexpr ULONG kJpegAreaRegisters = 0x18180;
constexpr ULONG kJpegAreaOffset = 0x19F348;  // the last 8 KiB of the snapshot buffer
constexpr ULONG kJpegAreaBytes = 256;
}  // namespace

void LoadMicrocode(DEVICE_EXTENSION* ext) {
  PUCHAR r = ext->Registers;
  if (ReadRegister(r, kRegChipVersion) >= kChipVersionC012) {
    ULONG base = static_cast<ULONG>(ext->SnapshotBufferPhysical.QuadPart) + kJpegAreaOffset;
    // Area k starts at base + 256k, so the last starts at base + 0x1F00; 32 * 256 = 8192 bytes
    // fills the 8 KiB area.
    for (ULONG k = 0; k < 32; ++k) {
      WriteRegister(r, kJpegAreaRegisters + 4 * k, base + kJpegAreaBytes * k);
    }
  }

  WriteRegister(r, kRegLoadFirst, 1);
  for (size_t i = 0; i < images::kFirstMicrocodeWords; ++i) {
    WriteRegister(r, kFirstMicrocodeBase + static_cast<ULONG>(4 * i), images::kFirstMicrocode[i]);
  }
  WriteRegister(r, kRegLoadFirst, 0);

  SetRegisterBits(r, 0x4, 1);

  WriteRegister(r, kRegPage, kSecondMicrocodePage);
  WriteRegister(ext->MemoryWindow, kWindowLoadControl, 2);
  for (size_t i = 0; i < images::kSecondMicrocodeWords; ++i) {
    WriteRegister(ext->MemoryWindow, kSecondMicrocodeBase + static_cast<ULONG>(4 * i),
                  images::kSecondMicrocode[i]);
  }
  WriteRegister(ext->MemoryWindow, kWindowLoadControl, 0);
  // Clears only bit 0x80 of the page register, keeping its other bits.
  ClearRegisterBits(r, kRegPage, kSecondMicrocodePage);

  // The encoder cores start on a rising bit 3 of 0x14.
  ClearRegisterBits(r, 0x14, 1u << 3);
  SetRegisterBits(r, 0x14, 1u << 3);

  WriteRegister(r, 0xA01C, ext->MemoryConfig);
  WriteRegister(r, 0xA81C, ext->MemoryConfig);
}

}  // namespace capdrv
