/*
 * Converts planar YUV 4:2:0 pictures, with one chroma sample for each 2x2 block, into packed
 * three-byte pixels. Convert walks the picture two rows at a time and hands each pair, with its
 * one chroma row, to a row-pair function. The wide functions do 32 or 16 pixels a step and pass
 * the columns left over to a narrower one, ending in the scalar loop. The entry points pick a
 * function from the processor's features. An odd last column or row is not written.
 */
#include "colour_conversion.h"

#include <cstddef>

#include "platform/display/yuv_kernels.h"

#if PLAT_YUV_SSE2
#include <immintrin.h>
#endif

namespace {

namespace yuv = plat::yuv;

// Rows 2r and 2r + 1 of the picture, pixels [x0, width), from one chroma row.
void RowPairScalar(uint8_t* top, uint8_t* bottom, const uint8_t* yTop, const uint8_t* yBottom, const uint8_t* u,
                   const uint8_t* v, size_t x0, size_t width) {
  // x stays even and below an even width, so x + 1 is in range; each chroma pair colours two
  // pixels in each of the two rows.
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
  // Example: a width of 40 converts pixels 0-31 in two steps and leaves 32-39 to the scalar loop.
  for (; x + 16 <= width; x += 16) {
    const yuv::Chroma8 c = yuv::LoadChroma8(u + x / 2, v + x / 2);
    yuv::StoreBgr16(top + 3 * x, yuv::Convert16(yTop + x, c));
    yuv::StoreBgr16(bottom + 3 * x, yuv::Convert16(yBottom + x, c));
  }
  RowPairScalar(top, bottom, yTop, yBottom, u, v, x, width);
}

// The same with SSSE3 byte shuffles for the packing, where the processor has them.
__attribute__((target("ssse3"))) void RowPairSsse3(uint8_t* top, uint8_t* bottom, const uint8_t* yTop,
                                                   const uint8_t* yBottom, const uint8_t* u, const uint8_t* v,
                                                   size_t x0, size_t width) {
  // The target attribute lets this compile without SSSE3 for the whole file, and it runs only
  // behind yuv::HaveSsse3 or AVX2, whose processors have SSSE3 too.
  size_t x = x0;
  for (; x + 16 <= width; x += 16) {
    const yuv::Chroma8 c = yuv::LoadChroma8(u + x / 2, v + x / 2);
    yuv::StoreBgr16Ssse3(top + 3 * x, yuv::Convert16(yTop + x, c));
    yuv::StoreBgr16Ssse3(bottom + 3 * x, yuv::Convert16(yBottom + x, c));
  }
  RowPairScalar(top, bottom, yTop, yBottom, u, v, x, width);
}
#endif

#if PLAT_YUV_SSE2
// 32 pixels of each row a step: each 128-bit lane converts 16 pixels as the
// SSE2 form does, and packs them with the same byte shuffles.
#define ZORV_AVX2 __attribute__((target("avx2")))

// Chroma terms for 32 pixels, each duplicated for its two pixels: Lo covers pixels 0-7 and 16-23,
// Hi covers 8-15 and 24-31.
struct Chroma16x2 {
  __m256i blueLo, blueHi, greenLo, greenHi, redLo, redHi;
};

ZORV_AVX2 inline Chroma16x2 LoadChroma16(const uint8_t* u, const uint8_t* v) {
  const __m256i bias = _mm256_set1_epi16(128);
  const __m256i lumaOffset = _mm256_set1_epi16(16 * 74);
  const __m256i du = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u))), bias);
  const __m256i dv = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v))), bias);
  // Fixed point with 6 fractional bits: blue is 129(U - 128) - 74*16, added to 74Y and shifted
  // right 6, so Y = 235 with U = 128 gives (17,390 - 1,184) >> 6 = 253.
  const __m256i blue = _mm256_sub_epi16(_mm256_mullo_epi16(du, _mm256_set1_epi16(129)), lumaOffset);
  const __m256i green = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(du, _mm256_set1_epi16(25)),
                                                          _mm256_mullo_epi16(dv, _mm256_set1_epi16(52))),
                                         lumaOffset);
  const __m256i red = _mm256_sub_epi16(_mm256_mullo_epi16(dv, _mm256_set1_epi16(102)), lumaOffset);
  // Chroma 0-7 lie in the low lane and 8-15 in the high one, as pixels 0-15 and 16-31 will.
  return {_mm256_unpacklo_epi16(blue, blue),   _mm256_unpackhi_epi16(blue, blue),
          _mm256_unpacklo_epi16(green, green), _mm256_unpackhi_epi16(green, green),
          _mm256_unpacklo_epi16(red, red),     _mm256_unpackhi_epi16(red, red)};
}

ZORV_AVX2 inline __m256i Colour32(__m256i lo, __m256i hi, __m256i termsLo, __m256i termsHi, bool subtract) {
  // The adds saturate: Y = 255 with U = 255 gives 18,870 + 15,199 = 34,069, which clips to 32,767,
  // shifts to 511 and packs to 255 instead of wrapping.
  const __m256i a = subtract ? _mm256_subs_epi16(lo, termsLo) : _mm256_adds_epi16(lo, termsLo);
  const __m256i b = subtract ? _mm256_subs_epi16(hi, termsHi) : _mm256_adds_epi16(hi, termsHi);
  // packus works per lane, so the low lane gets pixels 0-15 and the high lane 16-31; values below
  // 0 become 0.
  return _mm256_packus_epi16(_mm256_srai_epi16(a, 6), _mm256_srai_epi16(b, 6));
}

// 32 pixels of one row into exactly 96 bytes.
ZORV_AVX2 inline void Row32(uint8_t* dst, const uint8_t* y, const Chroma16x2& c) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i k74 = _mm256_set1_epi16(74);
  const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
  // The unpack works per lane, so lo covers luma 0-7 and 16-23, and hi covers 8-15 and 24-31, in
  // line with the chroma halves.
  const __m256i lo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(luma, zero), k74);
  const __m256i hi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(luma, zero), k74);
  const __m256i colours[3] = {Colour32(lo, hi, c.blueLo, c.blueHi, false),
                              Colour32(lo, hi, c.greenLo, c.greenHi, true),
                              Colour32(lo, hi, c.redLo, c.redHi, false)};
  __m256i out[3];
  // The 16 pixels of each lane make 48 bytes, three 16-byte chunks; out[store] holds chunk store
  // of both lanes, made by ORing the three shuffled colours.
  for (int store = 0; store < 3; ++store) {
    out[store] = _mm256_setzero_si256();
    for (int colour = 0; colour < 3; ++colour) {
      const __m256i mask = _mm256_broadcastsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(yuv::kBgrShuffles.masks[store][colour])));
      out[store] = _mm256_or_si256(out[store], _mm256_shuffle_epi8(colours[colour], mask));
    }
  }
  // Low lanes hold bytes 0-47, high lanes bytes 48-95.
  auto* d = reinterpret_cast<__m256i*>(dst);
  // The stores put the 96 bytes in order: bytes 0-31 come from the low lanes of out[0] and out[1],
  // 32-63 from out[2]'s low and out[0]'s high lane, and 64-95 from the high lanes of out[1] and
  // out[2].
  _mm256_storeu_si256(d, _mm256_permute2x128_si256(out[0], out[1], 0x20));
  _mm256_storeu_si256(d + 1, _mm256_permute2x128_si256(out[2], out[0], 0x30));
  _mm256_storeu_si256(d + 2, _mm256_permute2x128_si256(out[1], out[2], 0x31));
}

ZORV_AVX2 void RowPairAvx2(uint8_t* top, uint8_t* bottom, const uint8_t* yTop, const uint8_t* yBottom,
                           const uint8_t* u, const uint8_t* v, size_t, size_t width) {
  size_t x = 0;
  // Example: a width of 100 runs three steps to 96; 96 + 16 exceeds 100, so the SSSE3 loop is
  // skipped and the scalar loop does 96-99.
  for (; x + 32 <= width; x += 32) {
    const Chroma16x2 c = LoadChroma16(u + x / 2, v + x / 2);
    Row32(top + 3 * x, yTop + x, c);
    Row32(bottom + 3 * x, yBottom + x, c);
  }
  RowPairSsse3(top, bottom, yTop, yBottom, u, v, x, width);
}

bool HaveAvx2() {
  // A function-local static, so the processor is probed once, on first use.
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
}
#endif

using RowPair = void (*)(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, size_t,
                         size_t);

void Convert(RowPair rowPair, uint8_t* destination, int32_t destinationStride, const uint8_t* y, const uint8_t* u,
             const uint8_t* v, uint32_t yStride, uint32_t uvStride, uint32_t width, uint32_t height) {
  // Clearing bit 0 turns a width of 641 into 640 and a height of 481 into 480, so the last column
  // and row are left as they were.
  const size_t evenWidth = width & ~1u;
  const uint32_t evenHeight = height & ~1u;
  for (uint32_t row = 0; row < evenHeight; row += 2) {
    // The signed stride is multiplied in ptrdiff_t, so a negative stride walks the rows upward.
    uint8_t* top = destination + ptrdiff_t{destinationStride} * row;
    const uint8_t* yTop = y + size_t{yStride} * row;
    // Chroma row r/2 serves picture rows r and r + 1.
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
bool HaveYuv420ToRgb24Ssse3() { return yuv::HaveSsse3(); }
bool HaveYuv420ToRgb24Avx2() { return HaveAvx2(); }
void Yuv420ToRgb24Avx2(uint8_t* destination, int32_t destinationStride, const uint8_t* y, const uint8_t* u,
                       const uint8_t* v, uint32_t yStride, uint32_t uvStride, uint32_t width, uint32_t height) {
  // Checks again, so on a processor without AVX2 this converts with SSE2.
  Convert(HaveAvx2() ? RowPairAvx2 : RowPairSse2, destination, destinationStride, y, u, v, yStride, uvStride, width,
          height);
}
void Yuv420ToRgb24Ssse3(uint8_t* destination, int32_t destinationStride, const uint8_t* y, const uint8_t* u,
                        const uint8_t* v, uint32_t yStride, uint32_t uvStride, uint32_t width, uint32_t height) {
  Convert(yuv::HaveSsse3() ? RowPairSsse3 : RowPairSse2, destination, destinationStride, y, u, v, yStride,
          uvStride, width, height);
}
void Yuv420ToRgb24Sse2(uint8_t* destination, int32_t destinationStride, const uint8_t* y, const uint8_t* u,
                       const uint8_t* v, uint32_t yStride, uint32_t uvStride, uint32_t width, uint32_t height) {
  Convert(RowPairSse2, destination, destinationStride, y, u, v, yStride, uvStride, width, height);
}
#else
bool HaveYuv420ToRgb24Sse2() { return false; }
bool HaveYuv420ToRgb24Ssse3() { return false; }
bool HaveYuv420ToRgb24Avx2() { return false; }
// Without PLAT_YUV_SSE2, every entry point runs the scalar conversion.
void Yuv420ToRgb24Avx2(uint8_t* destination, int32_t destinationStride, const uint8_t* y, const uint8_t* u,
                       const uint8_t* v, uint32_t yStride, uint32_t uvStride, uint32_t width, uint32_t height) {
  Yuv420ToRgb24Scalar(destination, destinationStride, y, u, v, yStride, uvStride, width, height);
}
void Yuv420ToRgb24Ssse3(uint8_t* destination, int32_t destinationStride, const uint8_t* y, const uint8_t* u,
                        const uint8_t* v, uint32_t yStride, uint32_t uvStride, uint32_t width, uint32_t height) {
  Yuv420ToRgb24Scalar(destination, destinationStride, y, u, v, yStride, uvStride, width, height);
}
void Yuv420ToRgb24Sse2(uint8_t* destination, int32_t destinationStride, const uint8_t* y, const uint8_t* u,
                       const uint8_t* v, uint32_t yStride, uint32_t uvStride, uint32_t width, uint32_t height) {
  Yuv420ToRgb24Scalar(destination, destinationStride, y, u, v, yStride, uvStride, width, height);
}
#endif

void Yuv420ToRgb24(uint8_t* destination, int32_t destinationStride, const uint8_t* y, const uint8_t* u,
                   const uint8_t* v, uint32_t yStride, uint32_t uvStride, uint32_t width, uint32_t height) {
  // Always the AVX2 entry, which picks AVX2 or else SSE2; the SSSE3 form runs here only for the
  // row tails under AVX2.
  Yuv420ToRgb24Avx2(destination, destinationStride, y, u, v, yStride, uvStride, width, height);
}
