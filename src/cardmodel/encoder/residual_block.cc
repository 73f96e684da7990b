/*
 * Takes a 4x4 block from samples to levels and back. The steps are: residual against the
 * prediction with the forward transform, quantisation, CAVLC writing in zig-zag order, and
 * reconstruction by scaling, inverse transform and adding the prediction, as a decoder does. The
 * chroma functions apply these steps to both chroma planes of a macroblock, sending each plane's
 * four DC coefficients through a 2x2 Hadamard. They are called as quantise, write, reconstruct,
 * with ChromaResidual carrying the levels and pattern between them.
 */
#include "cardmodel/encoder/residual_block.h"

#include <algorithm>

#include "cardmodel/encoder/cavlc.h"
#include "cardmodel/encoder/transform.h"

namespace cardmodel {

void TransformResidual(const ConstPicture& input, int plane, int x, int y, const int32_t* prediction,
                       int32_t* coeffs) {
  int32_t residual[16];
  const uint8_t* src = input.plane[plane] + y * input.stride[plane] + x;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) residual[4 * r + c] = src[r * input.stride[plane] + c] - prediction[4 * r + c];
  }
  ForwardTransform4x4(residual, coeffs);
}

bool QuantizeBlock(const int32_t* coeffs, int qp, int first, bool intra, int32_t* levels) {
  bool any = false;
  // Positions below `first` are left untouched in `levels`.
  for (int pos = first; pos < 16; ++pos) {
    levels[pos] = Quantize(coeffs[pos], qp, pos, false, intra);
    any = any || levels[pos] != 0;
  }
  return any;
}

int WriteBlock(SliceBits& bits, const int32_t* levels, int first, int nC) {
  int32_t scan[16];
  // Scan index k maps to raster position kZigZag4x4[k]. With first 1 the 15 AC levels are packed
  // from scan[0], so the block is written with 15 entries.
  for (int k = first; k < 16; ++k) scan[k - first] = levels[kZigZag4x4[k]];
  return WriteResidualBlock(bits, scan, 16 - first, nC);
}

void ReconstructBlock(const MutablePicture& pic, int plane, int x, int y, const int32_t* prediction,
                      const int32_t* levels, int first, int32_t dc, int qp) {
  int32_t scaled[16];
  // With first 0 the loop scales the DC like every other position.
  if (first == 1) scaled[0] = dc;
  for (int pos = first; pos < 16; ++pos) scaled[pos] = ScaleLevel(levels[pos], qp, pos);
  int32_t residual[16];
  InverseTransform4x4(scaled, residual);
  uint8_t* dst = pic.plane[plane] + y * pic.stride[plane] + x;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // Prediction plus residual can leave 0..255, so the sum is clamped.
      dst[r * pic.stride[plane] + c] =
          static_cast<uint8_t>(std::clamp(prediction[4 * r + c] + residual[4 * r + c], 0, 255));
    }
  }
}

void QuantizeChroma(const ConstPicture& input, int mbX, int mbY, const ChromaPrediction prediction[2], int qpc,
                    bool intra, ChromaResidual& out) {
  bool anyDc = false;
  bool anyAc = false;
  for (int c = 0; c < 2; ++c) {
    int32_t dcCoeffs[4];
    for (int b = 0; b < 4; ++b) {
      int32_t coeffs[16];
      TransformResidual(input, 1 + c, mbX * 8 + (b % 2) * 4, mbY * 8 + (b / 2) * 4, prediction[c][b], coeffs);
      dcCoeffs[b] = coeffs[0];
      anyAc = QuantizeBlock(coeffs, qpc, 1, intra, out.ac[c][b]) || anyAc;
    }
    int32_t dcTransformed[4];
    Hadamard2x2(dcCoeffs, dcTransformed);
    for (int i = 0; i < 4; ++i) {
      out.dc[c][i] = Quantize(dcTransformed[i], qpc, 0, true, intra);
      anyDc = anyDc || out.dc[c][i] != 0;
    }
  }
  // Any AC level forces pattern 2, which carries DC too; 1 means DC only; 0 writes no chroma
  // residual.
  out.pattern = anyAc ? 2 : (anyDc ? 1 : 0);
  if (!anyAc) std::fill(&out.ac[0][0][0], &out.ac[0][0][0] + 2 * 4 * 16, 0);
}

void WriteChroma(SliceBits& bits, const ChromaResidual& chroma, int mbX, int mbY, CoeffCounts& counts) {
  if (chroma.pattern != 0) {
    // Writes both planes' DC blocks, four levels each, with the nC of -1 that chroma DC uses.
    for (const auto& dc : chroma.dc) WriteResidualBlock(bits, dc, 4, -1);
  }
  for (int c = 0; c < 2; ++c) {
    for (int b = 0; b < 4; ++b) {
      const int bx = mbX * 2 + b % 2;
      const int by = mbY * 2 + b / 2;
      int total = 0;
      // AC blocks are written only under pattern 2, but every block records its count.
      if (chroma.pattern == 2) total = WriteBlock(bits, chroma.ac[c][b], 1, counts.Context(1 + c, bx, by));
      counts.Set(1 + c, bx, by, total);
    }
  }
}

void ReconstructChroma(const MutablePicture& pic, const ChromaResidual& chroma, int mbX, int mbY,
                       const ChromaPrediction prediction[2], int qpc) {
  for (int c = 0; c < 2; ++c) {
    int32_t dcValues[4];
    Hadamard2x2(chroma.dc[c], dcValues);
    for (int b = 0; b < 4; ++b) {
      ReconstructBlock(pic, 1 + c, mbX * 8 + (b % 2) * 4, mbY * 8 + (b / 2) * 4, prediction[c][b], chroma.ac[c][b],
                       1, ScaleChromaDc(dcValues[b], qpc), qpc);
    }
  }
}

}  // namespace cardmodel
