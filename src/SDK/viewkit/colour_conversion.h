// Yuv420ToRgb24: a planar 4:2:0 picture (a Y plane, then U and V planes of half
// the width and height) to rows of packed blue, green, red bytes, by the
// studio-range equations of platform/display/yuv_kernels.h. Two rows share each
// chroma row; the chroma terms are computed once for both.
//
// Every even width and height is converted exactly: the routine reads only
// width bytes of each Y row and width / 2 of each U and V row, and writes only
// 3 x width bytes of each destination row. An odd last column or row (which has
// no chroma of its own in this layout) is left as it is.
#pragma once

#include <cstdint>

void Yuv420ToRgb24(uint8_t* destination, int32_t destinationStride, const uint8_t* y, const uint8_t* u,
                   const uint8_t* v, uint32_t yStride, uint32_t uvStride, uint32_t width, uint32_t height);

// Yuv420ToRgb24 takes the fastest form the processor runs. The plain C++ form,
// the SSE2 form where the build has SSE2, the form that packs the pixels with
// SSSE3 byte shuffles and the one that works on 32 pixels with AVX2, where the
// processor has them (SSE2 otherwise), all give the same bytes.
void Yuv420ToRgb24Scalar(uint8_t* destination, int32_t destinationStride, const uint8_t* y, const uint8_t* u,
                         const uint8_t* v, uint32_t yStride, uint32_t uvStride, uint32_t width, uint32_t height);
bool HaveYuv420ToRgb24Sse2();
void Yuv420ToRgb24Sse2(uint8_t* destination, int32_t destinationStride, const uint8_t* y, const uint8_t* u,
                       const uint8_t* v, uint32_t yStride, uint32_t uvStride, uint32_t width, uint32_t height);
bool HaveYuv420ToRgb24Ssse3();
bool HaveYuv420ToRgb24Avx2();
void Yuv420ToRgb24Avx2(uint8_t* destination, int32_t destinationStride, const uint8_t* y, const uint8_t* u,
                       const uint8_t* v, uint32_t yStride, uint32_t uvStride, uint32_t width, uint32_t height);
void Yuv420ToRgb24Ssse3(uint8_t* destination, int32_t destinationStride, const uint8_t* y, const uint8_t* u,
                        const uint8_t* v, uint32_t yStride, uint32_t uvStride, uint32_t width, uint32_t height);
