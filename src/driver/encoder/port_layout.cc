/*
 * Programs the chip's four input ports for the configured streams. ProgramEncoderPortLayout first
 * clears the port registers, then derives each channel's size class from its main or sub stream
 * and flags mixed sizes. It sets the line format from the video standard and writes each port's
 * channel positions, position mask, position values and window from the layout. Capture is enabled
 * last, and only for channels with a stream on. It reads MainConfig, SubConfig and VideoInput, so
 * these must hold the new settings before the call.
 */
#include "driver/chip_access.h"
#include "driver/encoder/encoder_registers.h"

namespace capdrv {

namespace {

constexpr ULONG kRegCapture = 0x28;
constexpr ULONG kRegCaptureMain = 0x9000;
constexpr ULONG kRegCaptureSub = 0x9004;
constexpr ULONG kRegSmall = 0x9008;
constexpr ULONG kRegPortCount = 0x9010;
constexpr ULONG kRegMixedSizes = 0x1C;
constexpr ULONG kMixedSizes = 0xC0;
constexpr ULONG kRegPositionMask = 0xD50;

enum class SizeClass { kNone, kFull, kSmall, kHalf };

struct Window {
  ULONG x;
  ULONG regs[4];  // 0xD10-0xD1C of the port
};

// The port window by mode; false for modes that program none.
bool PortWindow(ULONG mode, ULONG lines, Window* w) {
  // For 576 lines, l is 575 and half is 287; mode 2 and modes above 6 write no window.
  const ULONG l = lines - 1;
  const ULONG half = lines / 2 - 1;
  switch (mode) {
    case 0: *w = {0x3C, {719, 719, l, l}}; return true;
    case 1: *w = {0x3C, {719, 719, half, l}}; return true;
    case 3: *w = {0x2E, {719, 351, l, half}}; return true;
    case 4: *w = {0x3C, {719, 719, half, half}}; return true;
    case 5: *w = {0x2E, {719, 351, half, half}}; return true;
    case 6: *w = {0x27, {351, 351, half, half}}; return true;
    default: return false;
  }
}

// Sets channel c's two bits in 0x9020 (channels 0-7) or 0x9024 (8-15).
void SetSizeField(PUCHAR r, ULONG c, ULONG value) {
  // For example, channel 10 lands in 0x9024 at bits 4-5.
  ULONG reg = c < 8 ? 0x9020 : 0x9024;
  ULONG shift = 2 * (c % 8);
  WriteRegister(r, reg, (ReadRegister(r, reg) & ~(3u << shift)) | (value << shift));
}

void SetBit(PUCHAR r, ULONG offset, ULONG bit, bool on) {
  if (on) SetRegisterBits(r, offset, 1u << bit);
  else ClearRegisterBits(r, offset, 1u << bit);
}

// Step 2 for one channel: its size class from its main stream, or from its
// sub stream while the main is off.
SizeClass ProgramChannelSize(PUCHAR r, ULONG c, const ZORV_ENCODER_CONFIG& main,
                             const ZORV_ENCODER_CONFIG& sub) {
  auto small = [&](ULONG field) {
    SetBit(r, kRegSmall, c, true);
    SetSizeField(r, c, field);
    return SizeClass::kSmall;
  };
  // With the main stream on, the sub stream matters only for main code 5, where a sub code of 3 or
  // more also marks mixed sizes. Main codes other than 1, 3, 5, 6 and 7 write nothing and count as
  // no class.
  if (main.Enable) {
    switch (main.Resolution) {
      case 6:
      case 7:
        SetBit(r, kRegSmall, c, false);
        SetSizeField(r, c, 0);
        return SizeClass::kFull;
      case 1:
      case 3:
        return small(3);
      case 5:
        SetSizeField(r, c, 0);
        if (sub.Enable && sub.Resolution >= 3) WriteRegister(r, kRegMixedSizes, kMixedSizes);
        return SizeClass::kHalf;
      default:
        return SizeClass::kNone;
    }
  }
  // With only the sub stream on, codes 0, 1 and 3 are small with field 3. Code 5 counts as full
  // and code 2 as small, both with field 0.
  if (!sub.Enable) return SizeClass::kNone;
  switch (sub.Resolution) {
    case 0:
    case 1:
    case 3:
      return small(3);
    case 5:
      SetSizeField(r, c, 0);
      return SizeClass::kFull;
    case 2:
      SetSizeField(r, c, 0);
      return SizeClass::kSmall;
    default:
      return SizeClass::kNone;
  }
}

}  // namespace

void ResetEncoderPorts(PUCHAR r, ULONG*) {
  WriteRegister(r, kRegCapture, 0);
  for (ULONG offset : {0x9000u, 0x9004u, 0x9008u, 0x9010u, 0x9014u, 0x9018u, 0x9020u, 0x9024u,
                       0xD00u, 0xD04u}) {
    WriteRegister(r, offset, 0);
  }
  // Every position starts masked, and the layout loop clears the bits of the positions it selects.
  WriteRegister(r, kRegPositionMask, 0xFFFF);
  for (ULONG offset = 0x9200; offset <= 0x920C; offset += 4) WriteRegister(r, offset, 0);
  WriteRegister(r, 0x900C, 0);
  WriteRegister(r, kRegMixedSizes, 0);
}

void EnableEncoderPorts(PUCHAR r, ULONG*, ULONG channelMask) {
  WriteRegister(r, kRegCapture, 0xFFFF);
  WriteRegister(r, kRegCaptureMain, channelMask);
  WriteRegister(r, kRegCaptureSub, channelMask);
}

void ProgramEncoderPortLayout(const ZORV_PORT_LAYOUT* layout, DEVICE_EXTENSION* ext) {
  PUCHAR r = ext->Registers;
  ResetEncoderPorts(r, ext->RegisterShadow);

  bool full = false, small = false, half = false;
  // With no stream on, 625 lines is kept. Otherwise the last channel with a stream on sets the
  // standard for every port.
  ULONG standard = kStandard625;
  ULONG streamMask = 0;
  for (ULONG c = 0; c < kChannels; ++c) {
    const ZORV_ENCODER_CONFIG& main = ext->MainConfig[c];
    const ZORV_ENCODER_CONFIG& sub = ext->SubConfig[c];
    switch (ProgramChannelSize(r, c, main, sub)) {
      case SizeClass::kFull: full = true; break;
      case SizeClass::kSmall: small = true; break;
      case SizeClass::kHalf: half = true; break;
      case SizeClass::kNone: break;
    }
    if (main.Enable || sub.Enable) {
      standard = ext->VideoInput[c].Standard;
      streamMask |= 1u << c;
    }
  }
  // Any two different size classes among the channels mark mixed sizes.
  if ((full && (small || half)) || (small && half)) WriteRegister(r, kRegMixedSizes, kMixedSizes);

  const bool lines525 = standard == kStandard525;
  const ULONG format = lines525 ? 0x3BD : 0x318;
  SetRegisterBits(r, 0x9014, format);
  SetRegisterBits(r, 0x9018, format);

  const ULONG lines = lines525 ? 480 : 576;
  for (ULONG p = 0; p < kInputPorts; ++p) {
    const ZORV_PORT_BLOCK& block = layout->Port[p];
    // Port p's bit is set only for mode 0 with more than two channels.
    SetBit(r, kRegPortCount, p, block.Mode() == 0 && block.Count() > 2);
    for (ULONG k = 0; k < kPortPositions; ++k) {
      const ULONG ch = block.ChannelAt(static_cast<int>(k));
      // Each position's channel is a 4-bit field; for example, position 2 of port 1 ORs ch << 8
      // into 0x9204.
      SetRegisterBits(r, 0x9200 + 4 * p, ch << (4 * k));
      const ZORV_ENCODER_CONFIG& main = ext->MainConfig[ch];
      const ULONG subCode = ext->SubConfig[ch].Resolution;
      // A position is unmasked when its channel's main stream uses code 5, or when its main stream
      // is off and its sub stream uses code 2, 4 or 5. For example, port 1 position 2 clears bit
      // 6.
      if ((main.Enable && main.Resolution == 5) ||
          (!main.Enable && (subCode == 2 || subCode == 4 || subCode == 5))) {
        ClearRegisterBits(r, kRegPositionMask, 1u << (4 * p + k));
      }
      const ULONG values = block.PositionValues(static_cast<int>(k));
      WriteRegister(r, 0x9100 + 32 * p + 8 * k, values & 0xFFFF);
      WriteRegister(r, 0x9104 + 32 * p + 8 * k, values >> 16);
    }
    Window w;
    if (PortWindow(block.Mode(), lines, &w)) {
      // Ports 0 and 1 share 0xD00 and ports 2 and 3 share 0xD04, with the odd port in the second
      // byte.
      SetRegisterBits(r, p < 2 ? 0xD00 : 0xD04, w.x << (8 * (p % 2)));
      for (ULONG i = 0; i < 4; ++i) WriteRegister(r, 0xD10 + 16 * p + 4 * i, w.regs[i]);
    }
  }
  // 0xD54 receives the finished mask as read back from 0xD50.
  WriteRegister(r, 0xD54, ReadRegister(r, kRegPositionMask));
  EnableEncoderPorts(r, ext->RegisterShadow, streamMask);
}

}  // namespace capdrv
