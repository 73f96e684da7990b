// The residual steps that intra and inter macroblocks share: a 4x4 block's
// transform against its prediction, quantisation, CAVLC coding of the levels in
// zig-zag order, and the decoder's reconstruction; and the chroma residual of a
// macroblock (DC through the 2x2 transform, then AC), whose syntax is the same
// for every macroblock kind the model writes.
#pragma once

#include <cstdint>

#include "cardmodel/encoder/coeff_counts.h"
#include "cardmodel/encoder/picture.h"
#include "cardmodel/encoder/slice_bits.h"

namespace cardmodel {

// Luma 4x4 blocks (column, row within the macroblock) in coding order: the four
// 8x8 quarters, each in raster order.
constexpr int kLumaBlockOrder[16][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 0}, {3, 0}, {2, 1}, {3, 1},
                                        {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 2}, {3, 2}, {2, 3}, {3, 3}};

// Prediction samples of the four 4x4 blocks of one chroma plane of a
// macroblock, raster over the blocks, each block in raster order.
using ChromaPrediction = int32_t[4][16];

// Transformed residual of the 4x4 block at (x, y) of `plane` against `prediction`.
void TransformResidual(const ConstPicture& input, int plane, int x, int y, const int32_t* prediction,
                       int32_t* coeffs);

// Quantises raster positions first..15 (first 1 leaves the DC to its own
// transform); returns whether any level is non-zero.
bool QuantizeBlock(const int32_t* coeffs, int qp, int first, bool intra, int32_t* levels);

// Writes levels first..15 in zig-zag order as one CAVLC block; returns TotalCoeff.
int WriteBlock(SliceBits& bits, const int32_t* levels, int first, int nC);

// prediction + the inverse transform of the scaled levels, into `pic`. With
// first 1, `dc` is the block's already scaled DC value.
void ReconstructBlock(const MutablePicture& pic, int plane, int x, int y, const int32_t* prediction,
                      const int32_t* levels, int first, int32_t dc, int qp);

struct ChromaResidual {
  int32_t dc[2][4];
  int32_t ac[2][4][16];  // by plane, block, raster position ([0] unused)
  uint32_t pattern;      // coded_block_pattern's chroma part: 0 none, 1 DC only, 2 DC and AC
};

void QuantizeChroma(const ConstPicture& input, int mbX, int mbY, const ChromaPrediction prediction[2], int qpc,
                    bool intra, ChromaResidual& out);
// The chroma DC and AC blocks as the pattern says; records the AC counts.
void WriteChroma(SliceBits& bits, const ChromaResidual& chroma, int mbX, int mbY, CoeffCounts& counts);
void ReconstructChroma(const MutablePicture& pic, const ChromaResidual& chroma, int mbX, int mbY,
                       const ChromaPrediction prediction[2], int qpc);

}  // namespace cardmodel
