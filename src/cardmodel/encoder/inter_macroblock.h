// P macroblocks predicted from the co-located samples of the reference (motion
// vector zero, which is also what every neighbour predicts, so mvd is zero):
// the residual test that decides between a skip and a coded macroblock, and
// P_L0_16x16 with CAVLC residual.
#pragma once

#include <cstdint>

#include "cardmodel/encoder/coeff_counts.h"
#include "cardmodel/encoder/picture.h"
#include "cardmodel/encoder/residual_block.h"
#include "cardmodel/encoder/slice_bits.h"

namespace cardmodel {

struct InterResidual {
  int32_t luma[16][16];  // levels by 4x4 block (raster over the macroblock) and raster position
  ChromaResidual chroma;
  uint32_t lumaPattern;  // coded_block_pattern's luma bits, one per 8x8 quarter
  uint16_t lumaCoded;    // bit b: luma 4x4 block b (raster) has levels
};

// Quantises the difference between the input and the reference. False when
// every level is zero: the input lies within this QP's error of the reference,
// and the macroblock is skipped.
bool QuantizeInter(const ConstPicture& input, const ConstPicture& reference, int mbX, int mbY, int qp,
                   InterResidual& out);

// Writes mb_type P_L0_16x16 through the residual (which has levels) and
// reconstructs the macroblock into `reconstruction`; updates `counts`.
void CodeInterMacroblock(SliceBits& bits, const InterResidual& residual, int mbX, int mbY, int qp,
                         int qpPredicted, const ConstPicture& reference, const MutablePicture& reconstruction,
                         CoeffCounts& counts);

// Sum of absolute luma differences between the input macroblock and the
// co-located reference.
int InterSad(const ConstPicture& input, const ConstPicture& reference, int mbX, int mbY);

}  // namespace cardmodel
