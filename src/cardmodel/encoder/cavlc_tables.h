// The CAVLC code tables of H.264 (clause 9.2): coeff_token, total_zeros and
// run_before, written as bit strings so that they read like the standard's tables.
#pragma once

#include <cstdint>

namespace cardmodel {

struct Vlc {
  uint16_t code;
  uint8_t length;
};

// "0101" -> {0b0101, 4}; an empty string marks a combination that has no code.
constexpr Vlc V(const char* bits) {
  Vlc v{0, 0};
  for (; *bits != 0; ++bits) {
    v.code = static_cast<uint16_t>(v.code << 1 | (*bits == '1' ? 1 : 0));
    ++v.length;
  }
  return v;
}

// coeff_token for 0 <= nC < 2, 2 <= nC < 4, 4 <= nC < 8: [table][TotalCoeff][TrailingOnes].
extern const Vlc kCoeffTokenTables[3][17][4];
// coeff_token of chroma DC (nC = -1): [TotalCoeff][TrailingOnes].
extern const Vlc kCoeffTokenChromaDc[5][4];
// total_zeros of 4x4 blocks: [TotalCoeff - 1][total_zeros].
extern const Vlc kTotalZeros4x4[15][16];
// total_zeros of chroma DC: [TotalCoeff - 1][total_zeros].
extern const Vlc kTotalZerosChromaDc[3][4];
// run_before: [min(zerosLeft, 7) - 1][run_before].
extern const Vlc kRunBefore[7][15];

}  // namespace cardmodel
