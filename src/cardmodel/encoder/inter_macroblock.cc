/*
 * Codes a P_L0_16x16 macroblock whose motion vector is zero, so each block is predicted by the
 * co-located block of the reference picture. QuantizeInter fills an InterResidual and reports
 * whether any level survives. CodeInterMacroblock writes that residual into the slice, updates the
 * CAVLC counts and rebuilds the same pixels a decoder makes. InterSad gives the whole macroblock's
 * luma difference against the reference.
 */
#include "cardmodel/encoder/inter_macroblock.h"

#include <cstdlib>

#include "cardmodel/encoder/intra16_macroblock.h"
#include "cardmodel/encoder/transform.h"

namespace cardmodel {

namespace {

constexpr uint32_t kMbTypePL016x16 = 0;

// coded_block_pattern of inter macroblocks by codeNum (H.264 table 9-4).
constexpr uint8_t kInterPatternOfCodeNum[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                                                14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                                                17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};

// Linear search through the table's 48 entries. A pattern not found gives codeNum 0.
uint32_t PatternCodeNum(uint32_t pattern) {
  for (uint32_t codeNum = 0; codeNum < 48; ++codeNum) {
    if (kInterPatternOfCodeNum[codeNum] == pattern) return codeNum;
  }
  return 0;
}

void ReferenceBlock(const ConstPicture& reference, int plane, int x, int y, int32_t* prediction) {
  const uint8_t* src = reference.plane[plane] + y * reference.stride[plane] + x;
  for (int r = 0; r < 4; ++r) {
    // Copies a 4x4 block straight from the reference at the same position, with no motion offset.
    for (int c = 0; c < 4; ++c) prediction[4 * r + c] = src[r * reference.stride[plane] + c];
  }
}

void LumaPrediction(const ConstPicture& reference, int mbX, int mbY, int b, int32_t* prediction) {
  ReferenceBlock(reference, 0, mbX * 16 + (b % 4) * 4, mbY * 16 + (b / 4) * 4, prediction);
}

void ChromaFromReference(const ConstPicture& reference, int mbX, int mbY, ChromaPrediction out[2]) {
  for (int c = 0; c < 2; ++c) {
    for (int b = 0; b < 4; ++b) {
      ReferenceBlock(reference, 1 + c, mbX * 8 + (b % 2) * 4, mbY * 8 + (b / 2) * 4, out[c][b]);
    }
  }
}

// Gives the 8x8 quadrant of raster block b. For example, b = 6 (row 1, column 2) gives 1, and b =
// 13 (row 3, column 1) gives 2.
int Quarter(int block) { return (block / 8) * 2 + (block % 4) / 2; }

int BlockSad(const ConstPicture& input, const ConstPicture& reference, int plane, int x, int y) {
  int sad = 0;
  for (int r = 0; r < 4; ++r) {
    const uint8_t* a = input.plane[plane] + (y + r) * input.stride[plane] + x;
    const uint8_t* b = reference.plane[plane] + (y + r) * reference.stride[plane] + x;
    for (int c = 0; c < 4; ++c) sad += a[c] > b[c] ? a[c] - b[c] : b[c] - a[c];
  }
  return sad;
}

// True when no level of the macroblock can be non-zero, known from the sums of
// absolute differences alone: no coefficient of a 4x4 block exceeds 4 x its sum,
// and no chroma DC value the sum of its plane's four.
bool SurelyNoLevels(const ConstPicture& input, const ConstPicture& reference, int mbX, int mbY, int qp) {
  // The first block whose bound exceeds the limit ends the check. Only blocks that might code
  // levels go on to the real transform.
  const int32_t lumaLimit = LargestZeroCoefficient(qp, false, false);
  for (int b = 0; b < 16; ++b) {
    if (4 * BlockSad(input, reference, 0, mbX * 16 + (b % 4) * 4, mbY * 16 + (b / 4) * 4) > lumaLimit) return false;
  }
  const int qpc = ChromaQp(qp);
  const int32_t acLimit = LargestZeroCoefficient(qpc, false, false);
  const int32_t dcLimit = LargestZeroCoefficient(qpc, true, false);
  for (int plane = 1; plane < 3; ++plane) {
    int sum = 0;
    for (int b = 0; b < 4; ++b) {
      const int sad = BlockSad(input, reference, plane, mbX * 8 + (b % 2) * 4, mbY * 8 + (b / 2) * 4);
      if (4 * sad > acLimit) return false;
      sum += sad;
    }
    // For chroma, both every AC block and the plane's summed DC bound must stay within the limits.
    if (sum > dcLimit) return false;
  }
  return true;
}

}  // namespace

bool QuantizeInter(const ConstPicture& input, const ConstPicture& reference, int mbX, int mbY, int qp,
                   InterResidual& out) {
  // Both masks are cleared before the early return, so a macroblock without levels reports empty
  // luma patterns.
  out.lumaPattern = 0;
  out.lumaCoded = 0;
  if (SurelyNoLevels(input, reference, mbX, mbY, qp)) return false;
  for (int b = 0; b < 16; ++b) {
    int32_t prediction[16];
    LumaPrediction(reference, mbX, mbY, b, prediction);
    int32_t coeffs[16];
    TransformResidual(input, 0, mbX * 16 + (b % 4) * 4, mbY * 16 + (b / 4) * 4, prediction, coeffs);
    // lumaCoded records each 4x4 block for the deblocking bS. lumaPattern records its quadrant for
    // coded_block_pattern.
    if (QuantizeBlock(coeffs, qp, 0, false, out.luma[b])) {
      out.lumaCoded = static_cast<uint16_t>(out.lumaCoded | 1u << b);
      out.lumaPattern |= 1u << Quarter(b);
    }
  }
  ChromaPrediction chromaPrediction[2];
  ChromaFromReference(reference, mbX, mbY, chromaPrediction);
  QuantizeChroma(input, mbX, mbY, chromaPrediction, ChromaQp(qp), false, out.chroma);
  // True when any luma quadrant or any chroma pattern carries levels.
  return out.lumaPattern != 0 || out.chroma.pattern != 0;
}

void CodeInterMacroblock(SliceBits& bits, const InterResidual& residual, int mbX, int mbY, int qp,
                         int qpPredicted, const ConstPicture& reference, const MutablePicture& reconstruction,
                         CoeffCounts& counts) {
  // The syntax order is mb_type, two zero motion vector differences, coded_block_pattern as a
  // codeNum, then mb_qp_delta.
  bits.PutUe(kMbTypePL016x16);
  bits.PutSe(0);  // mvd_l0 x
  bits.PutSe(0);  // mvd_l0 y
  // Luma quadrants fill bits 0-3 and the chroma pattern fills bits 4-5. For example, quadrant 0
  // plus chroma pattern 1 gives 1 | 16 = 17.
  bits.PutUe(PatternCodeNum(residual.lumaPattern | residual.chroma.pattern << 4));
  bits.PutSe(QpDelta(qp, qpPredicted));
  // Blocks go in the order a decoder reads them, so each Context call sees its left and upper
  // neighbours already set.
  for (const auto& order : kLumaBlockOrder) {
    const int b = order[1] * 4 + order[0];
    const int bx = mbX * 4 + order[0];
    const int by = mbY * 4 + order[1];
    int total = 0;
    if (residual.lumaPattern & (1u << Quarter(b))) {
      total = WriteBlock(bits, residual.luma[b], 0, counts.Context(0, bx, by));
    }
    // Blocks in uncoded quadrants are stored as 0, which gives later neighbours nC 0 from them.
    counts.Set(0, bx, by, total);
  }
  WriteChroma(bits, residual.chroma, mbX, mbY, counts);

  // The reconstruction repeats the prediction and adds the dequantized levels, so the reference
  // for the next picture matches the decoder's.
  for (int b = 0; b < 16; ++b) {
    int32_t prediction[16];
    LumaPrediction(reference, mbX, mbY, b, prediction);
    ReconstructBlock(reconstruction, 0, mbX * 16 + (b % 4) * 4, mbY * 16 + (b / 4) * 4, prediction, residual.luma[b],
                     0, 0, qp);
  }
  ChromaPrediction chromaPrediction[2];
  ChromaFromReference(reference, mbX, mbY, chromaPrediction);
  ReconstructChroma(reconstruction, residual.chroma, mbX, mbY, chromaPrediction, ChromaQp(qp));
}

// Sums the absolute luma differences over all 256 samples against the co-located reference
// macroblock. Chroma is not included.
int InterSad(const ConstPicture& input, const ConstPicture& reference, int mbX, int mbY) {
  int sad = 0;
  for (int y = 0; y < 16; ++y) {
    const uint8_t* a = input.plane[0] + (mbY * 16 + y) * input.stride[0] + mbX * 16;
    const uint8_t* b = reference.plane[0] + (mbY * 16 + y) * reference.stride[0] + mbX * 16;
    for (int x = 0; x < 16; ++x) sad += std::abs(a[x] - b[x]);
  }
  return sad;
}

}  // namespace cardmodel
