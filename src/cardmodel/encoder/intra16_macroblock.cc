#include "cardmodel/encoder/intra16_macroblock.h"

#include <algorithm>

#include "cardmodel/encoder/cavlc.h"
#include "cardmodel/encoder/transform.h"

namespace cardmodel {

namespace {

constexpr uint32_t kIntra16DcPrediction = 2;
constexpr uint32_t kPSliceIntraOffset = 5;
constexpr int kLumaBlockOrder[16][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 0}, {3, 0}, {2, 1}, {3, 1},
                                        {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 2}, {3, 2}, {2, 3}, {3, 3}};

// DC prediction from the row above the macroblock (columns x..x+size-1) and the
// column left of it (rows y..y+size-1), whichever are used (clause 8.3.3, 8.3.4).
int DcPrediction(const MutablePicture& pic, int plane, int mbOriginX, int mbOriginY, int x, int y, int size,
                 bool useTop, bool useLeft) {
  const uint8_t* base = pic.plane[plane];
  const ptrdiff_t stride = pic.stride[plane];
  int sum = 0;
  if (useTop) {
    for (int i = 0; i < size; ++i) sum += base[(mbOriginY - 1) * stride + x + i];
  }
  if (useLeft) {
    for (int i = 0; i < size; ++i) sum += base[(y + i) * stride + mbOriginX - 1];
  }
  const int count = (useTop ? size : 0) + (useLeft ? size : 0);
  if (count == 0) return 128;
  return (sum + count / 2) / count;
}

int LumaDcPrediction(const MutablePicture& pic, int mbX, int mbY) {
  return DcPrediction(pic, 0, mbX * 16, mbY * 16, mbX * 16, mbY * 16, 16, mbY > 0, mbX > 0);
}

// Chroma DC prediction of 4x4 block (bx, by): the upper right block prefers the
// row above, the lower left one the column to the left.
int ChromaDcPrediction(const MutablePicture& pic, int plane, int mbX, int mbY, int bx, int by) {
  const bool top = mbY > 0;
  const bool left = mbX > 0;
  const int ox = mbX * 8;
  const int oy = mbY * 8;
  const int x = ox + bx * 4;
  const int y = oy + by * 4;
  if (bx == by) return DcPrediction(pic, plane, ox, oy, x, y, 4, top, left);
  if (bx == 1) return DcPrediction(pic, plane, ox, oy, x, y, 4, top, !top && left);
  return DcPrediction(pic, plane, ox, oy, x, y, 4, !left && top, left);
}

struct BlockLevels {
  int32_t dc[16];      // DC levels, raster over the blocks (luma 4x4, chroma 2x2)
  int32_t ac[16][16];  // per block (raster), levels by raster position; [0] unused
};

// Residual of a 4x4 block at (x, y) against a constant prediction, transformed.
void TransformBlock(const ConstPicture& input, int plane, int x, int y, int prediction, int32_t* coeffs) {
  int32_t residual[16];
  const uint8_t* src = input.plane[plane] + y * input.stride[plane] + x;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) residual[4 * r + c] = src[r * input.stride[plane] + c] - prediction;
  }
  ForwardTransform4x4(residual, coeffs);
}

bool QuantizeAc(const int32_t* coeffs, int qp, int32_t* levels) {
  bool any = false;
  for (int pos = 1; pos < 16; ++pos) {
    levels[pos] = Quantize(coeffs[pos], qp, pos, false);
    any = any || levels[pos] != 0;
  }
  return any;
}

// Adds the scaled, inverse-transformed block to its prediction.
void ReconstructBlock(const MutablePicture& pic, int plane, int x, int y, int prediction, int32_t dc,
                      const int32_t* acLevels, int qp) {
  int32_t scaled[16];
  scaled[0] = dc;
  for (int pos = 1; pos < 16; ++pos) scaled[pos] = ScaleLevel(acLevels[pos], qp, pos);
  int32_t residual[16];
  InverseTransform4x4(scaled, residual);
  uint8_t* dst = pic.plane[plane] + y * pic.stride[plane] + x;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      dst[r * pic.stride[plane] + c] = static_cast<uint8_t>(std::clamp(prediction + residual[4 * r + c], 0, 255));
    }
  }
}

void WriteAcBlock(SliceBits& bits, const int32_t* levels, int nC, int* total) {
  int32_t scan[15];
  for (int k = 1; k < 16; ++k) scan[k - 1] = levels[kZigZag4x4[k]];
  *total = WriteResidualBlock(bits, scan, 15, nC);
}

}  // namespace

void CodeIntra16Macroblock(SliceBits& bits, const Intra16Macroblock& mb, const ConstPicture& input,
                           const MutablePicture& reconstruction, CoeffCounts& counts) {
  const int qpc = ChromaQp(mb.qp);
  const int lumaX = mb.mbX * 16;
  const int lumaY = mb.mbY * 16;

  // Luma: one DC prediction for the macroblock, DC levels through the Hadamard transform.
  const int lumaPrediction = LumaDcPrediction(reconstruction, mb.mbX, mb.mbY);
  BlockLevels luma{};
  bool lumaAc = false;
  if (!mb.predictionOnly) {
    int32_t coeffs[16][16];
    int32_t dcCoeffs[16];
    for (int b = 0; b < 16; ++b) {
      TransformBlock(input, 0, lumaX + (b % 4) * 4, lumaY + (b / 4) * 4, lumaPrediction, coeffs[b]);
      dcCoeffs[b] = coeffs[b][0];
      lumaAc = QuantizeAc(coeffs[b], mb.qp, luma.ac[b]) || lumaAc;
    }
    int32_t dcTransformed[16];
    ForwardHadamard4x4(dcCoeffs, dcTransformed);
    for (int i = 0; i < 16; ++i) luma.dc[i] = Quantize(dcTransformed[i], mb.qp, 0, true);
    if (!lumaAc) std::fill(&luma.ac[0][0], &luma.ac[0][0] + 256, 0);
  }

  // Chroma: DC prediction per 4x4 block, DC levels through the 2x2 transform.
  BlockLevels chroma[2]{};
  int chromaPrediction[2][4];
  bool chromaDc = false;
  bool chromaAc = false;
  for (int c = 0; c < 2; ++c) {
    int32_t dcCoeffs[4];
    for (int b = 0; b < 4; ++b) {
      chromaPrediction[c][b] = ChromaDcPrediction(reconstruction, 1 + c, mb.mbX, mb.mbY, b % 2, b / 2);
      if (mb.predictionOnly) continue;
      int32_t coeffs[16];
      TransformBlock(input, 1 + c, mb.mbX * 8 + (b % 2) * 4, mb.mbY * 8 + (b / 2) * 4, chromaPrediction[c][b], coeffs);
      dcCoeffs[b] = coeffs[0];
      chromaAc = QuantizeAc(coeffs, qpc, chroma[c].ac[b]) || chromaAc;
    }
    if (mb.predictionOnly) continue;
    int32_t dcTransformed[4];
    Hadamard2x2(dcCoeffs, dcTransformed);
    for (int i = 0; i < 4; ++i) {
      chroma[c].dc[i] = Quantize(dcTransformed[i], qpc, 0, true);
      chromaDc = chromaDc || chroma[c].dc[i] != 0;
    }
  }
  const uint32_t cbpChroma = chromaAc ? 2 : (chromaDc ? 1 : 0);
  if (!chromaAc) {
    for (auto& plane : chroma) std::fill(&plane.ac[0][0], &plane.ac[0][0] + 256, 0);
  }

  // Macroblock layer.
  const uint32_t mbType = 1 + kIntra16DcPrediction + 4 * cbpChroma + (lumaAc ? 12 : 0);
  bits.PutUe(mbType + (mb.inPSlice ? kPSliceIntraOffset : 0));
  bits.PutUe(0);  // intra_chroma_pred_mode: DC
  int qpDelta = mb.qp - mb.qpPredicted;
  if (qpDelta > 25) qpDelta -= 52;
  if (qpDelta < -26) qpDelta += 52;
  bits.PutSe(qpDelta);

  int32_t dcScan[16];
  for (int k = 0; k < 16; ++k) dcScan[k] = luma.dc[kZigZag4x4[k]];
  WriteResidualBlock(bits, dcScan, 16, counts.Context(0, mb.mbX * 4, mb.mbY * 4));
  for (const auto& order : kLumaBlockOrder) {
    const int bx = mb.mbX * 4 + order[0];
    const int by = mb.mbY * 4 + order[1];
    int total = 0;
    if (lumaAc) WriteAcBlock(bits, luma.ac[order[1] * 4 + order[0]], counts.Context(0, bx, by), &total);
    counts.Set(0, bx, by, total);
  }
  if (cbpChroma != 0) {
    for (const auto& plane : chroma) WriteResidualBlock(bits, plane.dc, 4, -1);
  }
  for (int c = 0; c < 2; ++c) {
    for (int b = 0; b < 4; ++b) {
      const int bx = mb.mbX * 2 + b % 2;
      const int by = mb.mbY * 2 + b / 2;
      int total = 0;
      if (cbpChroma == 2) WriteAcBlock(bits, chroma[c].ac[b], counts.Context(1 + c, bx, by), &total);
      counts.Set(1 + c, bx, by, total);
    }
  }

  // Reconstruction exactly as the decoder scales and transforms the levels.
  int32_t lumaDcValues[16];
  InverseHadamard4x4(luma.dc, lumaDcValues);
  for (int b = 0; b < 16; ++b) {
    ReconstructBlock(reconstruction, 0, lumaX + (b % 4) * 4, lumaY + (b / 4) * 4, lumaPrediction,
                     ScaleLumaDc(lumaDcValues[b], mb.qp), luma.ac[b], mb.qp);
  }
  for (int c = 0; c < 2; ++c) {
    int32_t dcValues[4];
    Hadamard2x2(chroma[c].dc, dcValues);
    for (int b = 0; b < 4; ++b) {
      ReconstructBlock(reconstruction, 1 + c, mb.mbX * 8 + (b % 2) * 4, mb.mbY * 8 + (b / 2) * 4,
                       chromaPrediction[c][b], ScaleChromaDc(dcValues[b], qpc), chroma[c].ac[b], qpc);
    }
  }
}

}  // namespace cardmodel
