// The 4x4 integer transform, the DC Hadamard transforms, quantisation and the
// decoder's exact scaling (H.264 clause 8.5). Blocks are 16 values in raster order
// (row * 4 + column); coefficient rows are vertical frequencies.
#pragma once

#include <cstdint>

namespace cardmodel {

// Raster position of each frame zig-zag scan index.
extern const uint8_t kZigZag4x4[16];

// Chroma QP for a luma QP (chroma_qp_index_offset 0).
int ChromaQp(int qpLuma);

void ForwardTransform4x4(const int32_t* residual, int32_t* coeffs);
// Decoder's inverse transform of scaled coefficients, including the final
// (x + 32) >> 6; the result is the residual.
void InverseTransform4x4(const int32_t* scaled, int32_t* residual);

// Forward 4x4 Hadamard of the luma DC coefficients, halved as the encoder's
// counterpart of the decoder's DC scaling.
void ForwardHadamard4x4(const int32_t* dc, int32_t* out);
void InverseHadamard4x4(const int32_t* in, int32_t* out);
void Hadamard2x2(const int32_t* in, int32_t* out);

// Quantises one coefficient of raster position `pos`; `dc` selects the DC
// transform's extra bit of precision. Intra residual rounds with a third of a
// step, inter residual with a sixth (more zeros where the prediction is good).
// Clamped to the CAVLC range.
int32_t Quantize(int32_t coeff, int qp, int pos, bool dc, bool intra);

// The largest coefficient magnitude that Quantize turns into 0 at every position.
int32_t LargestZeroCoefficient(int qp, bool dc, bool intra);

// Decoder scaling of an AC (or 4x4 block) level at raster position `pos`.
int32_t ScaleLevel(int32_t level, int qp, int pos);
// Decoder scaling of the inverse-transformed luma DC (Intra 16x16) and chroma DC values.
int32_t ScaleLumaDc(int32_t f, int qp);
int32_t ScaleChromaDc(int32_t f, int qpChroma);

}  // namespace cardmodel
