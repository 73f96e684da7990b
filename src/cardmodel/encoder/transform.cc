/*
 * Implements the H.264 4x4 integer transform, the DC Hadamard transforms, quantisation and the
 * decoder's scaling over 16-value raster blocks. Every 4x4 transform runs a one-dimensional
 * butterfly over the rows into a temporary block and then over its columns, through Separable4x4
 * with strides. The multiplier and scale tables are indexed by qp % 6 and a position class, while
 * qp / 6 becomes a shift. Quantize and LargestZeroCoefficient derive qbits and the rounding offset
 * the same way, so a change to one must be made in the other.
 */
#include "cardmodel/encoder/transform.h"

#include <algorithm>
#include <cstdlib>

#include "cardmodel/encoder/cavlc.h"

namespace cardmodel {

namespace {

// Forward multipliers and decoder scales by QP % 6 and position class: both
// coordinates even, both odd, mixed.
constexpr int32_t kQuantMultiplier[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490},
                                            {10082, 4194, 6554}, {9362, 3647, 5825},
                                            {8192, 3355, 5243},  {7282, 2893, 4559}};
constexpr int32_t kLevelScale[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                       {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
// Indexed by qpLuma - 30 for luma QPs 30 to 51; for example luma 40 gives index 10, chroma 36.
constexpr int kChromaQpAbove29[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                      36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

// Classes by row and column parity: position 5 (row 1, column 1) is class 1, and position 1 (row
// 0, column 1) is class 2.
constexpr int PositionClassOf(int pos) {
  const int row = pos / 4;
  const int col = pos % 4;
  if (row % 2 == 0 && col % 2 == 0) return 0;
  if (row % 2 == 1 && col % 2 == 1) return 1;
  return 2;
}

// Built at compile time, so PositionClass is a plain lookup; pos must be 0-15.
constexpr uint8_t kPositionClass[16] = {
    PositionClassOf(0), PositionClassOf(1), PositionClassOf(2),  PositionClassOf(3),
    PositionClassOf(4), PositionClassOf(5), PositionClassOf(6),  PositionClassOf(7),
    PositionClassOf(8), PositionClassOf(9), PositionClassOf(10), PositionClassOf(11),
    PositionClassOf(12), PositionClassOf(13), PositionClassOf(14), PositionClassOf(15)};

int PositionClass(int pos) { return kPositionClass[pos]; }

// oneDim reads four values at stride sx and writes four at stride sy: stride 1 along a row, stride
// 4 down a column. The row pass finishes into tmp before out is written, so in and out may be the
// same buffer.
template <typename F>
void Separable4x4(const int32_t* in, int32_t* out, F oneDim) {
  int32_t tmp[16];
  for (int r = 0; r < 4; ++r) oneDim(in + 4 * r, 1, tmp + 4 * r, 1);
  for (int c = 0; c < 4; ++c) oneDim(tmp + c, 4, out + c, 4);
}

}  // namespace

const uint8_t kZigZag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

int ChromaQp(int qpLuma) {
  // Out-of-range QPs are clamped; below 30 the chroma QP equals the luma QP.
  const int q = std::clamp(qpLuma, 0, 51);
  return q < 30 ? q : kChromaQpAbove29[q - 30];
}

void ForwardTransform4x4(const int32_t* residual, int32_t* coeffs) {
  Separable4x4(residual, coeffs, [](const int32_t* x, int sx, int32_t* y, int sy) {
    const int32_t s0 = x[0] + x[3 * sx];
    const int32_t s3 = x[0] - x[3 * sx];
    const int32_t s1 = x[sx] + x[2 * sx];
    const int32_t s2 = x[sx] - x[2 * sx];
    y[0] = s0 + s1;
    y[2 * sy] = s0 - s1;
    // The odd outputs weight the outer difference by 2; the transform's unequal row norms are left
    // to kQuantMultiplier.
    y[sy] = 2 * s3 + s2;
    y[3 * sy] = s3 - 2 * s2;
  });
}

void InverseTransform4x4(const int32_t* scaled, int32_t* residual) {
  int32_t h[16];
  // Rows first, then columns, exactly as the decoder does.
  Separable4x4(scaled, h, [](const int32_t* d, int sd, int32_t* f, int sf) {
    const int32_t e0 = d[0] + d[2 * sd];
    const int32_t e1 = d[0] - d[2 * sd];
    // The halvings of the odd inputs match the decoder's integer arithmetic bit for bit.
    const int32_t e2 = (d[sd] >> 1) - d[3 * sd];
    const int32_t e3 = d[sd] + (d[3 * sd] >> 1);
    f[0] = e0 + e3;
    f[sf] = e1 + e2;
    f[2 * sf] = e1 - e2;
    f[3 * sf] = e0 - e3;
  });
  for (int i = 0; i < 16; ++i) residual[i] = (h[i] + 32) >> 6;
}

void InverseHadamard4x4(const int32_t* in, int32_t* out) {
  Separable4x4(in, out, [](const int32_t* x, int sx, int32_t* y, int sy) {
    const int32_t s0 = x[0] + x[sx];
    const int32_t s1 = x[0] - x[sx];
    const int32_t s2 = x[2 * sx] + x[3 * sx];
    const int32_t s3 = x[2 * sx] - x[3 * sx];
    y[0] = s0 + s2;
    y[sy] = s0 - s2;
    y[2 * sy] = s1 - s3;
    y[3 * sy] = s1 + s3;
  });
}

void ForwardHadamard4x4(const int32_t* dc, int32_t* out) {
  int32_t full[16];
  InverseHadamard4x4(dc, full);  // the Hadamard matrix is its own transpose
  // Halves with rounding away from zero: 3 becomes 2 and -3 becomes -2.
  for (int i = 0; i < 16; ++i) out[i] = full[i] >= 0 ? (full[i] + 1) >> 1 : -((-full[i] + 1) >> 1);
}

// Inputs are a 2x2 block in raster order. The matrix is symmetric with orthogonal rows, so
// applying it twice gives four times the input.
void Hadamard2x2(const int32_t* in, int32_t* out) {
  out[0] = in[0] + in[1] + in[2] + in[3];
  out[1] = in[0] - in[1] + in[2] - in[3];
  out[2] = in[0] + in[1] - in[2] - in[3];
  out[3] = in[0] - in[1] - in[2] + in[3];
}

// Example: qp 28, position 0, not DC, intra: qbits 19, offset 524288 / 3 = 174762, multiplier
// 8192; a coefficient of 100 gives (819200 + 174762) >> 19 = 1.
int32_t Quantize(int32_t coeff, int qp, int pos, bool dc, bool intra) {
  const int qbits = 15 + qp / 6 + (dc ? 1 : 0);
  const int64_t offset = (int64_t{1} << qbits) / (intra ? 3 : 6);
  const int64_t absolute = coeff < 0 ? -int64_t{coeff} : int64_t{coeff};
  const int64_t magnitude = (absolute * kQuantMultiplier[qp % 6][PositionClass(pos)] + offset) >> qbits;
  // The clamp applies to the magnitude before the sign, so both signs are limited alike.
  const int32_t level = static_cast<int32_t>(std::min<int64_t>(magnitude, kMaxLevel));
  return coeff < 0 ? -level : level;
}

// A magnitude a quantises to 0 while a * m + offset < 2^qbits, so the bound is (2^qbits - offset -
// 1) / m. At qp 28, intra, not DC: 349525 / 8192 = 42, and Quantize turns 42 into 0 and 43 into 1.
int32_t LargestZeroCoefficient(int qp, bool dc, bool intra) {
  const int qbits = 15 + qp / 6 + (dc ? 1 : 0);
  const int64_t offset = (int64_t{1} << qbits) / (intra ? 3 : 6);
  // Positions of class 0 have the largest multiplier, so they are the first to leave 0.
  return static_cast<int32_t>(((int64_t{1} << qbits) - offset - 1) / kQuantMultiplier[qp % 6][0]);
}

int32_t ScaleLevel(int32_t level, int qp, int pos) {
  // Example: level 1 at qp 28, position 0 gives 16 << 4 = 256; InverseTransform4x4's final >> 6
  // removes the 64 left in.
  return (level * kLevelScale[qp % 6][PositionClass(pos)]) << (qp / 6);
}

int32_t ScaleLumaDc(int32_t f, int qp) {
  const int32_t scale = 16 * kLevelScale[qp % 6][0];
  // From qp 36 up the shift turns to the left; below it the value is rounded and shifted right by
  // 6 - qp / 6.
  if (qp >= 36) return (f * scale) << (qp / 6 - 6);
  // Example: qp 28, f 1: scale 256, (256 + 2) >> 2 = 64.
  return (f * scale + (1 << (5 - qp / 6))) >> (6 - qp / 6);
}

int32_t ScaleChromaDc(int32_t f, int qpChroma) {
  const int32_t scale = 16 * kLevelScale[qpChroma % 6][0];
  // Example: chroma QP 29, f 1: scale 288, 288 << 4 = 4608, >> 5 = 144.
  return ((f * scale) << (qpChroma / 6)) >> 5;
}

}  // namespace cardmodel
