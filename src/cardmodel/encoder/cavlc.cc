/*
 * Writes one block's residual as CAVLC bits. The coefficient token comes first, then the
 * trailing-one signs, then the remaining levels, then total_zeros and the run_before values.
 * Levels are gathered from the highest scan position down, and every later step walks them in that
 * order. PutLevel carries the adaptive suffix length from one level to the next.
 */
#include "cardmodel/encoder/cavlc.h"

#include <cstdlib>

#include "cardmodel/encoder/cavlc_tables.h"

namespace cardmodel {

namespace {

void PutVlc(SliceBits& bits, const Vlc& v) { bits.Put(v.code, v.length); }

void PutCoeffToken(SliceBits& bits, int totalCoeff, int trailingOnes, int nC) {
  // Table choice by nC: -1 is chroma DC, 0-1 is table 0, 2-3 is table 1, 4-7 is table 2, and 8 or
  // more uses the fixed-length form. For example, TotalCoeff 5 with 2 trailing ones writes (4 <<
  // 2) | 2 = 18 as six bits.
  if (nC == -1) {
    PutVlc(bits, kCoeffTokenChromaDc[totalCoeff][trailingOnes]);
  } else if (nC >= 8) {
    // Six-bit fixed length; 000011 stands for no coefficients.
    if (totalCoeff == 0) {
      bits.Put(3, 6);
    } else {
      bits.Put(static_cast<uint32_t>((totalCoeff - 1) << 2 | trailingOnes), 6);
    }
  } else {
    const int table = nC < 2 ? 0 : (nC < 4 ? 1 : 2);
    PutVlc(bits, kCoeffTokenTables[table][totalCoeff][trailingOnes]);
  }
}

// level_prefix and level_suffix of one level; returns the suffix length for the next.
int PutLevel(SliceBits& bits, int level, int suffixLength, bool firstAfterShortTrailingOnes) {
  // Maps signed levels onto codes: 1 -> 0, -1 -> 1, 2 -> 2, -2 -> 3. The first level after fewer
  // than three trailing ones cannot have magnitude 1, so the decoder adds 2 back. For example,
  // level 2 is then written as code 0.
  int levelCode = level > 0 ? 2 * level - 2 : -2 * level - 1;
  if (firstAfterShortTrailingOnes) levelCode -= 2;
  int prefix;
  int suffix = 0;
  int suffixSize = suffixLength;
  // With suffix length 0, codes 0-13 are prefix only. Codes 14-29 use prefix 14 with a 4-bit
  // suffix, and larger codes use prefix 15 with a 12-bit suffix of levelCode - 30.
  if (suffixLength == 0) {
    if (levelCode < 14) {
      prefix = levelCode;
    } else if (levelCode < 30) {
      prefix = 14;
      suffix = levelCode - 14;
      suffixSize = 4;
    } else {
      prefix = 15;
      suffix = levelCode - 30;
      suffixSize = 12;
    }
  } else if (levelCode < (15 << suffixLength)) {
    prefix = levelCode >> suffixLength;
    suffix = levelCode & ((1 << suffixLength) - 1);
  } else {
    prefix = 15;
    suffix = levelCode - (15 << suffixLength);
    suffixSize = 12;
  }
  bits.Put(1, static_cast<unsigned>(prefix + 1));  // prefix zeros, then a 1
  bits.Put(static_cast<uint32_t>(suffix), static_cast<unsigned>(suffixSize));
  // The suffix length grows once a level's magnitude passes 3 << (length - 1), and it stops
  // growing at 6. For example, at length 1 a level of 4 makes it 2.
  if (suffixLength == 0) suffixLength = 1;
  if (std::abs(level) > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  return suffixLength;
}

}  // namespace

int WriteResidualBlock(SliceBits& bits, const int32_t* coeffs, int maxNumCoeff, int nC) {
  // Non-zero coefficients from the highest frequency down.
  int levels[16];
  int positions[16];
  int totalCoeff = 0;
  for (int i = maxNumCoeff - 1; i >= 0; --i) {
    if (coeffs[i] != 0) {
      levels[totalCoeff] = coeffs[i];
      positions[totalCoeff] = i;
      ++totalCoeff;
    }
  }
  int trailingOnes = 0;
  // Trailing ones are at most three leading ±1 values in high-to-low order, so the first larger
  // magnitude ends the run.
  while (trailingOnes < totalCoeff && trailingOnes < 3 && std::abs(levels[trailingOnes]) == 1) {
    ++trailingOnes;
  }
  PutCoeffToken(bits, totalCoeff, trailingOnes, nC);
  if (totalCoeff == 0) return 0;

  for (int i = 0; i < trailingOnes; ++i) bits.Put(levels[i] < 0 ? 1 : 0, 1);
  // Starts at suffix length 1 when there are more than ten coefficients and fewer than three
  // trailing ones.
  int suffixLength = (totalCoeff > 10 && trailingOnes < 3) ? 1 : 0;
  for (int i = trailingOnes; i < totalCoeff; ++i) {
    suffixLength = PutLevel(bits, levels[i], suffixLength, i == trailingOnes && trailingOnes < 3);
  }

  // For example, levels at positions 5, 2 and 0 give zerosLeft = 6 - 3 = 3.
  int zerosLeft = positions[0] + 1 - totalCoeff;  // zeros below the highest coefficient
  // A full block has no zeros to place, so total_zeros is left out.
  if (totalCoeff < maxNumCoeff) {
    if (maxNumCoeff == 4) {
      PutVlc(bits, kTotalZerosChromaDc[totalCoeff - 1][zerosLeft]);
    } else {
      PutVlc(bits, kTotalZeros4x4[totalCoeff - 1][zerosLeft]);
    }
  }
  // The last coefficient gets no run_before because the zeros still left are implied. In the
  // example above, the runs 2 and 1 use up all three zeros.
  for (int i = 0; i < totalCoeff - 1 && zerosLeft > 0; ++i) {
    const int run = positions[i] - positions[i + 1] - 1;
    PutVlc(bits, kRunBefore[(zerosLeft > 7 ? 7 : zerosLeft) - 1][run]);
    zerosLeft -= run;
  }
  return totalCoeff;
}

}  // namespace cardmodel
