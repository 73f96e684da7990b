// CAVLC coding of one residual block (H.264 clause 9.2).
#pragma once

#include <cstdint>

#include "cardmodel/encoder/slice_bits.h"

namespace cardmodel {

// Largest level magnitude that a 12-bit escape suffix codes at every suffix
// length; the coefficient coder clamps to it.
constexpr int kMaxLevel = 2063;

// Writes the block's coefficients (scan order, maxNumCoeff of 4, 15 or 16) with
// the coeff_token table of nC (-1 for chroma DC); returns TotalCoeff.
int WriteResidualBlock(SliceBits& bits, const int32_t* coeffs, int maxNumCoeff, int nC);

}  // namespace cardmodel
