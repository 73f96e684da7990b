// Intra 16x16 macroblocks with CAVLC-coded residual: the model encoder's lossy
// intra coding, in I slices and in P slices where prediction from the
// reference does worse than prediction from the neighbours.
#pragma once

#include <cstdint>

#include "cardmodel/encoder/coeff_counts.h"
#include "cardmodel/encoder/picture.h"
#include "cardmodel/encoder/slice_bits.h"

namespace cardmodel {

struct Intra16Macroblock {
  int mbX;
  int mbY;
  int qp;             // QP_Y of this macroblock
  int qpPredicted;    // QP_Y of the previous macroblock, for mb_qp_delta
  bool inPSlice;      // mb_type numbering of P slices
  bool predictionOnly;  // no residual: the cheapest macroblock there is
};

// Writes the macroblock (mb_type through residual) and reconstructs it, before
// deblocking, into `reconstruction`, whose already coded neighbours give the
// prediction; updates `counts`.
void CodeIntra16Macroblock(SliceBits& bits, const Intra16Macroblock& mb, const ConstPicture& input,
                           const MutablePicture& reconstruction, CoeffCounts& counts);

// mb_qp_delta for a step from `predicted` to `qp`, in its range -26..25.
int32_t QpDelta(int qp, int predicted);

}  // namespace cardmodel
