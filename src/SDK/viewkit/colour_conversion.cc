#include "colour_conversion.h"

#include <cstddef>

#include "platform/display/yuv_kernels.h"

namespace {

namespace yuv = plat::yuv;

// Rows 2r and 2r + 1 of the picture, pixels [x0, width), from one chroma row.
void RowPairScalar(uint8_t* top, uint8_t* bottom, const uint8_t* yTop, const uint8_t* yBottom, const uint8_t* u,
                   const uint8_t* v, size_t x0, size_t width) {
  for (size_t x = x0; x < width; x += 2) {
    const yuv::ChromaTerms c = yuv::Chroma(u[x / 2], v[x / 2]);
    yuv::PixelBgr(yTop[x], c, top + 3 * x);
    yuv::PixelBgr(yTop[x + 1], c, top + 3 * x + 3);
    yuv::PixelBgr(yBottom[x], c, bottom + 3 * x);
    yuv::PixelBgr(yBottom[x + 1], c, bottom + 3 * x + 3);
  }
}

#if PLAT_YUV_SSE2
// 16 pixels of each row a step, then the rest one chroma pair at a time.
void RowPairSse2(uint8_t* top, uint8_t* bottom, const uint8_t* yTop, const uint8_t* yBottom, const uint8_t* u,
                 const uint8_t* v, size_t, size_t width) {
  size_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const yuv::Chroma8 c = yuv::LoadChroma8(u + x / 2, v + x / 2);
    yuv::StoreBgr16(top + 3 * x, yuv::Convert16(yTop + x, c));
    yuv::StoreBgr16(bottom + 3 * x, yuv::Convert16(yBottom + x, c));
  }
  RowPairScalar(top, bottom, yTop, yBottom, u, v, x, width);
}
#endif

using RowPair = void (*)(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, size_t,
                         size_t);

void Convert(RowPair rowPair, uint8_t* destination, int32_t destinationStride, const uint8_t* y, const uint8_t* u,
             const uint8_t* v, uint32_t yStride, uint32_t uvStride, uint32_t width, uint32_t height) {
  const size_t evenWidth = width & ~1u;
  const uint32_t evenHeight = height & ~1u;
  for (uint32_t row = 0; row < evenHeight; row += 2) {
    uint8_t* top = destination + ptrdiff_t{destinationStride} * row;
    const uint8_t* yTop = y + size_t{yStride} * row;
    const size_t chroma = size_t{uvStride} * (row / 2);
    rowPair(top, top + destinationStride, yTop, yTop + yStride, u + chroma, v + chroma, 0, evenWidth);
  }
}

}  // namespace

void Yuv420ToRgb24Scalar(uint8_t* destination, int32_t destinationStride, const uint8_t* y, const uint8_t* u,
                         const uint8_t* v, uint32_t yStride, uint32_t uvStride, uint32_t width, uint32_t height) {
  Convert(RowPairScalar, destination, destinationStride, y, u, v, yStride, uvStride, width, height);
}

#if PLAT_YUV_SSE2
bool HaveYuv420ToRgb24Sse2() { return true; }
void Yuv420ToRgb24Sse2(uint8_t* destination, int32_t destinationStride, const uint8_t* y, const uint8_t* u,
                       const uint8_t* v, uint32_t yStride, uint32_t uvStride, uint32_t width, uint32_t height) {
  Convert(RowPairSse2, destination, destinationStride, y, u, v, yStride, uvStride, width, height);
}
#else
bool HaveYuv420ToRgb24Sse2() { return false; }
void Yuv420ToRgb24Sse2(uint8_t* destination, int32_t destinationStride, const uint8_t* y, const uint8_t* u,
                       const uint8_t* v, uint32_t yStride, uint32_t uvStride, uint32_t width, uint32_t height) {
  Yuv420ToRgb24Scalar(destination, destinationStride, y, u, v, yStride, uvStride, width, height);
}
#endif

void Yuv420ToRgb24(uint8_t* destination, int32_t destinationStride, const uint8_t* y, const uint8_t* u,
                   const uint8_t* v, uint32_t yStride, uint32_t uvStride, uint32_t width, uint32_t height) {
  Yuv420ToRgb24Sse2(destination, destinationStride, y, u, v, yStride, uvStride, width, height);
}
