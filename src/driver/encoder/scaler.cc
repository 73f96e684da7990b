/*
 * Chooses the scaler mode and factors for one channel's main or sub stream from the picture sizes.
 * SetupScaler clears the scaler bits and then takes a Scale from one of three sources: MainScale
 * for the main stream, SubFromMain when the main stream is on, or SubAlone otherwise. It writes
 * that Scale's mode to 0x04 and then sets the scaled bit, the frame-mode bit for full-height main
 * pictures, and the horizontal and vertical factor bits.
 */
#include "driver/chip_access.h"
#include "driver/encoder/encoder_registers.h"

namespace capdrv {

namespace {

constexpr ULONG kRegScaleMode = 0x04;
constexpr ULONG kRegScaler = 0x200;
constexpr ULONG kScalerBits = 1u << 1 | 0x1F0;  // bit 1 and bits 4-8
constexpr ULONG kBitScaled = 1u << 8;
constexpr ULONG kRegOptions = 0x20000;

struct Scale {
  ULONG mode;   // register 0x04
  ULONG h, v;   // 0 or 1: no scaling
  bool scaled;  // bit 8
};

bool FieldLines(ULONG h) { return h == 288 || h == 240; }
bool FrameLines(ULONG h) { return h == 576 || h == 480; }
bool SmallLines(ULONG h) { return h == 144 || h == 120; }

// A zero sub size yields factor 0, which sets no factor bit and does not count as scaled.
ULONG Divide(ULONG a, ULONG b) { return b ? a / b : 0; }

Scale Divided(ULONG mode, ULONG mainW, ULONG mainH, ULONG subW, ULONG subH) {
  ULONG h = Divide(mainW, subW);
  ULONG v = Divide(mainH, subH);
  // For example, 704 x 576 to 352 x 144 gives h 2 and v 4, which sets bits 4 and 7 and the scaled
  // bit.
  return {mode, h, v, h > 1 || v > 1};
}

Scale MainScale(ULONG w, ULONG h) {
  if (w == 352) return {FieldLines(h) ? 0x1Fu : 0x5Fu, 0, 0, false};
  if (w == 176) return (h == 144 || h == 120) ? Scale{0x1F, 2, 2, true} : Scale{0x5F, 0, 0, false};
  if (w >= 704 && FieldLines(h)) return {0xDF, 0, 0, false};
  return {0x5F, 0, 0, false};
}

Scale SubFromMain(ULONG mainW, ULONG mainH, ULONG subW, ULONG subH) {
  if (mainW == 352 && FieldLines(mainH)) return Divided(0x1F, 352, mainH, subW, subH);
  if (mainW >= 704 && FieldLines(mainH)) return Divided(0xDF, mainW, mainH, subW, subH);
  if (mainW == 176 && mainH == 144) return {0x1F, 2, 2, true};
  if (mainW >= 176 && mainH == 120) return {0x1F, 2, 2, true};
  return Divided(0x5F, mainW, mainH, subW, subH);
}

Scale SubAlone(ULONG w, ULONG h) {
  if (w == 352 && FieldLines(h)) return {0x1F, 1, 1, false};
  if (w >= 704 && FieldLines(h)) return {0xDF, 1, 1, false};
  if (w >= 352 && SmallLines(h)) return {0xDF, 2, 2, true};
  if (w == 176 && SmallLines(h)) return {0x1F, 2, 2, true};
  // Any sub size not matched above is scaled by 4 both ways.
  return {0x1F, 4, 4, true};
}

ULONG FactorBits(ULONG factor, ULONG bitFor2, ULONG bitFor4) {
  if (factor == 2) return bitFor2;
  if (factor == 4) return bitFor4;
  return 0;
}

}  // namespace

void SetupScaler(PUCHAR r, ULONG mainW, ULONG mainH, ULONG subW, ULONG subH, ULONG sub,
                 ULONG channel, ULONG mainEnabled) {
  // Clearing first keeps bits from a previous call from surviving into this one.
  ClearRegisterBits(r, kRegScaler, kScalerBits);
  Scale s = !sub ? MainScale(mainW, mainH)
                 : (mainEnabled ? SubFromMain(mainW, mainH, subW, subH) : SubAlone(subW, subH));
  WriteRegister(r, kRegScaleMode, s.mode);
  if (s.scaled) SetRegisterBits(r, kRegScaler, kBitScaled);

  if (!sub && mainW >= 704 && FrameLines(mainH)) {
    ULONG options = ReadRegister(r, kRegOptions);
    bool bit8 = (options >> 8) & 1;
    bool bit9 = (options >> 9) & 1;
    // Frame mode needs option bit 9. When bit 8 is also set, the channel's indirect read must
    // return non-zero as well.
    bool frameMode = bit9 && (!bit8 || WriteThenReadIndirectRegister(r, 0xE08, channel, 0xEE0) != 0);
    if (frameMode) SetRegisterBits(r, kRegScaler, 1u << 1);
  }
  // Only factors 2 and 4 set bits, so a factor of 3 still sets the scaled bit but no factor bit.
  SetRegisterBits(r, kRegScaler, FactorBits(s.h, 1u << 4, 1u << 5) | FactorBits(s.v, 1u << 6, 1u << 7));
}

}  // namespace capdrv
