/*
 * Codes one Intra 16x16 macroblock. It predicts from the already reconstructed neighbours and
 * quantises the residual, taking the luma DC through a 4x4 Hadamard and the AC per 4x4 block. It
 * then writes mb_type, chroma mode, mb_qp_delta and the CAVLC blocks, and rebuilds the samples as
 * a decoder would. Since prediction reads `reconstruction`, macroblocks must be coded in raster
 * order, each one reconstructed before the next. `counts` gives each block's nC context and
 * records its TotalCoeff.
 */
#include "cardmodel/encoder/intra16_macroblock.h"

#include <algorithm>

#include "cardmodel/encoder/cavlc.h"
#include "cardmodel/encoder/intra_prediction.h"
#include "cardmodel/encoder/residual_block.h"
#include "cardmodel/encoder/transform.h"

namespace cardmodel {

namespace {

constexpr uint32_t kPSliceIntraOffset = 5;

}  // namespace

int32_t QpDelta(int qp, int predicted) {
  int delta = qp - predicted;
  // Wraps the step into -26..25 modulo 52: qp 51 after 0 gives 51, which becomes -1.
  if (delta > 25) delta -= 52;
  if (delta < -26) delta += 52;
  return delta;
}

void CodeIntra16Macroblock(SliceBits& bits, const Intra16Macroblock& mb, const ConstPicture& input,
                           const MutablePicture& reconstruction, CoeffCounts& counts) {
  const int qpc = ChromaQp(mb.qp);
  const int lumaX = mb.mbX * 16;
  const int lumaY = mb.mbY * 16;

  // Luma: DC levels through the Hadamard transform, AC per 4x4 block.
  const LumaMode lumaMode = ChooseLumaMode(input, mb.mbX, mb.mbY).mode;
  LumaPrediction lumaPrediction;
  PredictLuma(reconstruction.AsConst(), mb.mbX, mb.mbY, lumaMode, lumaPrediction);
  int32_t lumaDc[16] = {};
  int32_t lumaAc[16][16] = {};
  bool anyLumaAc = false;
  if (!mb.predictionOnly) {
    int32_t dcCoeffs[16];
    for (int b = 0; b < 16; ++b) {
      int32_t coeffs[16];
      TransformResidual(input, 0, lumaX + (b % 4) * 4, lumaY + (b / 4) * 4, lumaPrediction[b], coeffs);
      dcCoeffs[b] = coeffs[0];
      // Position 0 goes to the Hadamard instead. Calling QuantizeBlock before the || means every
      // block is quantised, even after one has had levels.
      anyLumaAc = QuantizeBlock(coeffs, mb.qp, 1, true, lumaAc[b]) || anyLumaAc;
    }
    int32_t dcTransformed[16];
    ForwardHadamard4x4(dcCoeffs, dcTransformed);
    for (int i = 0; i < 16; ++i) lumaDc[i] = Quantize(dcTransformed[i], mb.qp, 0, true, true);
    if (!anyLumaAc) std::fill(&lumaAc[0][0], &lumaAc[0][0] + 256, 0);
  }

  const ChromaMode chromaMode = ChooseChromaMode(input, mb.mbX, mb.mbY);
  ChromaPrediction chromaPrediction[2];
  PredictChroma(reconstruction.AsConst(), mb.mbX, mb.mbY, chromaMode, chromaPrediction);
  ChromaResidual chroma{};
  if (!mb.predictionOnly) QuantizeChroma(input, mb.mbX, mb.mbY, chromaPrediction, qpc, true, chroma);

  // Macroblock layer.
  const uint32_t mbType = 1 + lumaMode + 4 * chroma.pattern + (anyLumaAc ? 12 : 0);
  // mb_type is 1 + mode + 4 × chroma pattern, plus 12 if luma AC is coded. For example DC mode,
  // chroma DC only and luma AC give 2 + 1 + 4 + 12 = 19, and 24 in a P slice.
  bits.PutUe(mbType + (mb.inPSlice ? kPSliceIntraOffset : 0));
  bits.PutUe(chromaMode);
  bits.PutSe(QpDelta(mb.qp, mb.qpPredicted));

  int32_t dcScan[16];
  for (int k = 0; k < 16; ++k) dcScan[k] = lumaDc[kZigZag4x4[k]];
  WriteResidualBlock(bits, dcScan, 16, counts.Context(0, mb.mbX * 4, mb.mbY * 4));
  for (const auto& order : kLumaBlockOrder) {
    const int bx = mb.mbX * 4 + order[0];
    const int by = mb.mbY * 4 + order[1];
    int total = 0;
    // Without luma AC no block is written, but each still records a count of zero, which later
    // neighbours read as context.
    if (anyLumaAc) total = WriteBlock(bits, lumaAc[order[1] * 4 + order[0]], 1, counts.Context(0, bx, by));
    counts.Set(0, bx, by, total);
  }
  WriteChroma(bits, chroma, mb.mbX, mb.mbY, counts);

  // Reconstruction exactly as the decoder scales and transforms the levels.
  int32_t lumaDcValues[16];
  // Each block's DC comes from the inverse Hadamard and enters ReconstructBlock already scaled.
  InverseHadamard4x4(lumaDc, lumaDcValues);
  for (int b = 0; b < 16; ++b) {
    ReconstructBlock(reconstruction, 0, lumaX + (b % 4) * 4, lumaY + (b / 4) * 4, lumaPrediction[b], lumaAc[b], 1,
                     ScaleLumaDc(lumaDcValues[b], mb.qp), mb.qp);
  }
  ReconstructChroma(reconstruction, chroma, mb.mbX, mb.mbY, chromaPrediction, qpc);
}

}  // namespace cardmodel
