/*
 * Programs one encode into the encoder's registers and reads its result back. ProgramEncoderFrame
 * clamps the QP and writes the picture size, buffer indices, header bits and QP, keeping copies in
 * shadow words 7 to 11. It then picks the quantization mode from the option register and pulses
 * the start register. ReadEncoderResult is read once the encode is done, with its bit count capped
 * at kMaxEncoderBits.
 */
#include "driver/chip_access.h"
#include "driver/encoder/encoder_registers.h"

namespace capdrv {

namespace {

constexpr ULONG kTableA[kMaxQp + 1] = {
    32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  32,   32,   32,   32,   32,   64,   64,
    64,  64,  96,  96,  96,  128, 128, 128, 160, 192, 192, 224,  256,  288,  320,  352,  416,  448,
    512, 576, 640, 736, 800, 928, 1024, 1152, 1280, 1440, 1632, 1824, 2048, 2304, 2592, 2912};
constexpr ULONG kTableB[kMaxQp + 1] = {
    1, 1, 1, 1, 1, 1, 1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  4,  4,  4,
    5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 20, 23, 25, 29, 32, 36, 40, 45, 51, 57, 64, 72, 81, 91};

constexpr ULONG kRegOptions = 0x20000;

// Main-stream options sit at mainBit and sub-stream ones 16 bits higher, so sub 1 with mainBit 6
// reads bit 22.
bool Option(ULONG options, ULONG sub, int mainBit) {
  return (options >> (sub ? mainBit + 16 : mainBit)) & 1;
}

// Register 0x410, and 0x414 from table B when the option bit asks for it.
void ProgramQuantMode(PUCHAR r, ULONG options, ULONG sub, int mainBit, ULONG qp) {
  if (Option(options, sub, mainBit)) {
    WriteRegister(r, 0x410, 0x70);
    WriteRegister(r, 0x414, QpTableB(qp));
  } else {
    WriteRegister(r, 0x410, 0x60);
  }
}

}  // namespace

// Both tables have 52 entries, so clamping to 51 keeps any QP inside them.
ULONG QpTableA(ULONG qp) { return kTableA[qp < kMaxQp ? qp : kMaxQp]; }
ULONG QpTableB(ULONG qp) { return kTableB[qp < kMaxQp ? qp : kMaxQp]; }

void ProgramEncoderFrame(PUCHAR r, ULONG* shadow, const EncodeFrame& f) {
  const ULONG qp = f.qp < kMaxQp ? f.qp : kMaxQp;
  WriteRegister(r, 0x2C, f.channel | f.resolutionFlag);
  // For example, 45 x 36 macroblocks gives 0x2D24.
  shadow[8] = f.widthMbs << 8 | f.heightMbs;
  WriteRegister(r, 0x218, shadow[8]);
  WriteRegister(r, 0x210, (f.reconstructionBuffer % 4) << 12 | (f.referenceBuffer % 4));
  WriteRegister(r, 0x21C, (f.inputBuffer % 4) << 12);
  // For example, headerBits 35 and QP 26 give 0x8000 + (3 << 8 | 26) = 0x831A.
  shadow[9] = 0x8000 + ((f.headerBits % 32) << 8 | qp);
  WriteRegister(r, 0x1000, shadow[9]);
  shadow[10] = QpTableA(qp);
  WriteRegister(r, 0x214, shadow[10]);
  shadow[7] = qp;
  WriteRegister(r, 0x18, qp);
  WriteRegister(r, 0x208, 0);

  ULONG options = ReadRegister(r, kRegOptions);
  ProgramQuantMode(r, options, f.sub, 6, qp);
  // Intra pictures program the mode once, from option bit 6. Predicted ones program it again from
  // bit 7, so 0x410 and 0x414 end as bit 7 chose, and 0x20C is built from bits 1, 3 and 5; all
  // three set give 0xBF.
  if (f.sliceKind == kSliceKindIntra) {
    shadow[11] = 8;
  } else {
    ProgramQuantMode(r, options, f.sub, 7, qp);
    shadow[11] = 0xAC + (Option(options, f.sub, 1) ? 2 : 0) + (Option(options, f.sub, 3) ? 1 : 0) +
                 (Option(options, f.sub, 5) ? 0x10 : 0);
  }
  WriteRegister(r, 0x20C, shadow[11]);

  WriteRegister(r, 0x0C, 0x8000);  // the encoder starts
  WriteRegister(r, 0x0C, 0);
}

EncoderResult ReadEncoderResult(PUCHAR r) {
  RegisterRun run(r);
  ULONG bits = ReadRegister(r, 0x1004);
  return {bits < kMaxEncoderBits ? bits : kMaxEncoderBits, ReadRegister(r, 0x1010),
          ReadRegister(r, 0x1008)};
}

}  // namespace capdrv
