/*
 * Sets up the video inputs. It detects the board, writes the internal decoder's start list through
 * indirect registers and sends the external decoder's start images over the serial bus. It also
 * sets the input registers, chooses the line standard and applies per-channel picture adjustments.
 * SetStandard525 and SetStandard625 share SetStandard, which flips bit 0 of indirect 0x980, loads
 * the standard's bank image, writes per-channel line counts and ends with the internal decoder's
 * registers 0x1D4-0x1E8. Adjustments are written only for pending flag bits, and
 * ApplyPictureAdjust clears the bits it handled.
 */
#include "driver/bringup/bring_up.h"
#include "driver/chip_access.h"
#include "driver/images/chip_images.h"

namespace capdrv {

namespace {

constexpr UCHAR kFirstDecoder = 0x50;
constexpr UCHAR kDetectRegister = 8;
constexpr int kDecoderBanks = 4;

// One indirect register write; lists of these are written in array order.
struct IndirectWrite {
  ULONG address;
  ULONG value;
};

// Ends the internal decoder's set-up with 0x1E0/0x1E4 at 0x00/0xC8, the same pair SetStandard625
// writes.
constexpr IndirectWrite kInternalDecoderStart[] = {
    {0x188, 0x03}, {0x190, 0x31}, {0x194, 0x75}, {0x198, 0xB9}, {0x19C, 0xFD}, {0x1A0, 0x20},
    {0x1A4, 0x64}, {0x1A8, 0xA8}, {0x1AC, 0xEC}, {0x37C, 0x04}, {0x374, 0xC0}, {0x1B0, 0xF1},
    {0x1C4, 0x10}, {0x38C, 0x40}, {0x1D4, 0xE4}, {0x1D8, 0x22}, {0x1DC, 0x0C}, {0x1E0, 0x00},
    {0x1E4, 0xC8}, {0x1E8, 0x00}, {0x180, 0x33}, {0x184, 0x33}, {0x10, 0x05},  {0x50, 0x05},
    {0x90, 0x05},  {0xD0, 0x05},  {0x3CC, 0xE4}};

void WriteIndirectList(PUCHAR registers, const IndirectWrite* list, size_t count) {
  for (size_t i = 0; i < count; ++i) WriteIndirectRegister(registers, list[i].address, list[i].value);
}

void WriteIndirectRange(PUCHAR registers, ULONG first, int count, ULONG value) {
  for (int i = 0; i < count; ++i) WriteIndirectRegister(registers, first + 4 * i, value);
}

// Gives all four banks of the decoder at 0x50 the same image, bank b starting at register 16b
// (bank 2 at 32). Decoders at other addresses are not written here.
void WriteBanks(PUCHAR registers, const uint8_t (&bank)[images::kBankBytes]) {
  for (int b = 0; b < kDecoderBanks; ++b) {
    SerialWrite(registers, kFirstDecoder, static_cast<UCHAR>(16 * b), bank, images::kBankBytes);
  }
}

// Holds a reference to a bank image, so each value is built in place at the call that uses it.
struct StandardValues {
  bool line625;
  const uint8_t (&bank)[images::kBankBytes];
  ULONG lines;      // per channel, 0x804 + 16 i
  ULONG halfLines;  // per channel, 0x80C + 16 i
  ULONG e0, e4, e8;
};

void SetStandard(PUCHAR r, const StandardValues& s) {
  SerialMasterOn(r);
  ULONG control = ReadIndirectRegister(r, 0x980);
  // Bit 0 of indirect 0x980 is set for 625 lines and cleared for 525; its other bits are kept.
  WriteIndirectRegister(r, 0x980, s.line625 ? (control | 1) : (control & ~1u));
  WriteBanks(r, s.bank);
  // Every channel gets the same counts: 72 and 36 for 625 lines, 60 and 30 for 525.
  for (ULONG i = 0; i < kChannels; ++i) {
    WriteIndirectRegister(r, 0x804 + 16 * i, s.lines);
    WriteIndirectRegister(r, 0x80C + 16 * i, s.halfLines);
  }
  const IndirectWrite tail[] = {{0x1D4, 0xE4}, {0x1D8, 0x22}, {0x1DC, 0x0C},
                                {0x1E0, s.e0}, {0x1E4, s.e4}, {0x1E8, s.e8}};
  WriteIndirectList(r, tail, 6);
}

}  // namespace

// Writes address 0x50 into the decoder's register 8 and reads it back through address 0x51. An
// echo of 0x50 adds four inputs, giving 8; any other byte, including 0 from a failed read, leaves
// 4.
void DetectBoard(DEVICE_EXTENSION* ext) {
  PUCHAR r = ext->Registers;
  ext->InputCount = 4;
  SerialMasterOn(r);
  SerialWriteByte(r, kFirstDecoder, kDetectRegister, kFirstDecoder);
  UCHAR echo = 0;
  SerialRead(r, kFirstDecoder + 1, kDetectRegister, &echo, 1);
  if (echo == kFirstDecoder) ext->InputCount += 4;
}

void InitInternalDecoder(PUCHAR registers) {
  WriteIndirectList(registers, kInternalDecoderStart,
                    sizeof kInternalDecoderStart / sizeof kInternalDecoderStart[0]);
}

void InitExternalDecoder(PUCHAR r) {
  using namespace images;
  SerialMasterOn(r);
  WriteBanks(r, kDecoderBankStart);
  SerialWritePairs(r, kFirstDecoder, &kDecoderStartPairs1[0][0], kStartPairs1);
  SerialWrite(r, kFirstDecoder, kStartBlock1Register, kDecoderStartBlock1, kStartBlock1);
  SerialWritePairs(r, kFirstDecoder, &kDecoderStartPairs2[0][0], kStartPairs2);
  SerialWrite(r, kFirstDecoder, kStartBlock2Register, kDecoderStartBlock2, kStartBlock2);
  SerialWritePairs(r, kFirstDecoder, &kDecoderStartPairs3[0][0], kStartPairs3);
}

void InitVideoInputRegisters(PUCHAR r) {
  // The first three of these are the registers ProbeMemory also sets to 1.
  for (ULONG a : {0x3B98u, 0x3B9Cu, 0x3BA0u, 0x3BACu, 0x3BB0u, 0x3BB4u}) WriteIndirectRegister(r, a, 1);
  // 0x3BC0 is written 0 and then 0xE0. 0xEE8 gets 3 here and 5 at the end, so the writes between
  // are bracketed.
  const IndirectWrite head[] = {{0xEEC, 0}, {0xEE8, 3}, {0x3BC0, 0}, {0x3BC0, 0xE0}, {0x3BF0, 0xF0},
                                {0x900, 0x20}, {0x904, 0x21}, {0x908, 0x22}, {0x90C, 0x23}};
  WriteIndirectList(r, head, sizeof head / sizeof head[0]);
  WriteIndirectRange(r, 0x910, 5, 0);
  const IndirectWrite middle[] = {{0x980, 0}, {0xE00, 0}, {0xE04, 0}, {0xFF8, 0}};
  WriteIndirectList(r, middle, 4);
  // Zeroes the 24 registers 0xF80 through 0xFDC.
  WriteIndirectRange(r, 0xF80, 24, 0);
  const IndirectWrite tail[] = {{0xFF8, 0}, {0x3BF4, 0}, {0xEEC, 0}, {0xEE8, 5}};
  WriteIndirectList(r, tail, 4);
  // Sets 0xB60 through 0xB7C and 0xBA0 through 0xBAC to 0xFF.
  WriteIndirectRange(r, 0xB60, 8, 0xFF);
  WriteIndirectRange(r, 0xBA0, 4, 0xFF);
}

void SetStandard525(ULONG, PUCHAR registers) {
  SetStandard(registers, {false, images::kDecoderBank525, 60, 30, 0xD5, 0xA6, 0x00});
}

void SetStandard625(ULONG, PUCHAR registers) {
  SetStandard(registers, {true, images::kDecoderBank625, 72, 36, 0x00, 0xC8, 0x00});
}

ULONG AdjustInternalPicture(PUCHAR r, ULONG channel, ULONG flags,
                            const ULONG adjustments[kVideoAdjustments]) {
  // Each internal channel has 64 bytes of indirect registers: channel 2 starts at 0x80, so its
  // bit-4 value goes to 0x9C.
  ULONG base = 64 * (channel % 4);
  if (flags & (1u << 4)) WriteIndirectRegister(r, base + 0x1C, adjustments[3]);
  if (flags & (1u << 3)) {
    WriteIndirectRegister(r, base + 0x2C, adjustments[2]);
    WriteIndirectRegister(r, base + 0x30, adjustments[2]);
  }
  if (flags & (1u << 2)) WriteIndirectRegister(r, base + 0x24, adjustments[1]);
  if (flags & (1u << 1)) WriteIndirectRegister(r, base + 0x28, adjustments[0]);
  // Returns bits 1-4 whichever flags came in, so all four count as handled even when none was
  // pending.
  return 30;
}

ULONG AdjustExternalPicture(PUCHAR r, ULONG channel, ULONG flags,
                            const ULONG adjustments[kVideoAdjustments]) {
  // Channel 9 maps to address 0x52 and bank 16, so its bit-1 value goes to register 17.
  auto address = static_cast<UCHAR>(kFirstDecoder + 2 * ((channel - 4) / 4));
  ULONG bank = 16 * (channel % 4);
  auto put = [&](ULONG reg, ULONG value) {
    // Only the low byte of each adjustment is sent.
    const UCHAR byte = static_cast<UCHAR>(value);
    SerialWrite(r, address, static_cast<UCHAR>(bank + reg), &byte, 1);
  };
  if (flags & (1u << 4)) put(6, adjustments[3]);
  if (flags & (1u << 3)) {
    put(4, adjustments[2]);
    put(5, adjustments[2]);
  }
  if (flags & (1u << 2)) put(2, adjustments[1]);
  if (flags & (1u << 1)) put(1, adjustments[0]);
  return 30;
}

ULONG ApplyPictureAdjust(ULONG channel, DEVICE_EXTENSION* ext) {
  // An out-of-range channel changes nothing and returns 0.
  if (channel >= static_cast<ULONG>(kChannels)) return 0;
  ZORV_VIDEO_INPUT_CONFIG& input = ext->VideoInput[channel];
  ULONG handled = channel < 4
                      ? AdjustInternalPicture(ext->Registers, channel, input.PendingFlags, input.Adjustment)
                      : AdjustExternalPicture(ext->Registers, channel, input.PendingFlags, input.Adjustment);
  // Clears the handled bits 1-4 and keeps the rest: pending 0x23 leaves 0x21.
  input.PendingFlags &= ~handled;
  return input.PendingFlags;
}

}  // namespace capdrv
