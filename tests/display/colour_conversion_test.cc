// Yuv420ToRgb24: the equations' values, chroma sharing, exact bounds for every
// even size, SSE2 against plain C++ on every triple, and libswscale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "colour_conversion.h"

namespace {

struct Bgr {
  uint8_t b, g, r;
  bool operator==(const Bgr&) const = default;
};

// One 2 x 2 picture of a single triple (the smallest the routine converts), through f.
template <class F>
Bgr ConvertOne(F f, uint8_t y, uint8_t u, uint8_t v) {
  const uint8_t luma[4] = {y, y, y, y};
  uint8_t out[12];
  f(out, 6, luma, &u, &v, 2, 1, 2, 2);
  return {out[0], out[1], out[2]};
}

TEST(ColourConversion, GivesTheEquationsValues) {
  struct Case {
    uint8_t y, u, v, r, g, b;
  } cases[] = {{16, 128, 128, 0, 0, 0},   {235, 128, 128, 253, 253, 253}, {255, 128, 128, 255, 255, 255},
               {128, 128, 128, 129, 129, 129}, {0, 128, 128, 0, 0, 0},   {81, 90, 240, 253, 0, 0},
               {145, 54, 34, 0, 254, 0},  {41, 240, 110, 0, 0, 254}};
  for (const Case& c : cases) {
    for (auto f : {Yuv420ToRgb24, Yuv420ToRgb24Scalar, Yuv420ToRgb24Sse2, Yuv420ToRgb24Ssse3, Yuv420ToRgb24Avx2}) {
      EXPECT_EQ(ConvertOne(f, c.y, c.u, c.v), (Bgr{c.b, c.g, c.r})) << int(c.y) << " " << int(c.u) << " " << int(c.v);
    }
  }
}

TEST(ColourConversion, TwoByTwoPixelsShareOneChromaPair) {
  const uint32_t w = 32, h = 4;
  std::vector<uint8_t> y(w * h, 120), u(w / 2 * h / 2), v(w / 2 * h / 2, 128);
  for (size_t i = 0; i < u.size(); ++i) u[i] = (i % 2) ? 200 : 60;  // alternates column by column
  std::vector<uint8_t> out(w * 3 * h);
  Yuv420ToRgb24(out.data(), w * 3, y.data(), u.data(), v.data(), w, w / 2, w, h);
  for (uint32_t row = 0; row < h; ++row) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = &out[row * w * 3 + x * 3];
      const uint8_t* first = &out[x / 4 * 4 * 3];  // the same as the row's pixel of the same chroma column
      EXPECT_EQ(p[0], first[((x / 2) % 2) * 6]) << row << "," << x;
    }
    EXPECT_NE(out[row * w * 3], out[row * w * 3 + 6]);  // colour changes every second pixel
  }
}

// Converts a picture of exactly its planes' size (on the heap, so that a read
// past them is caught under AddressSanitizer) into rows guarded on both sides.
void CheckBounds(uint32_t w, uint32_t h, uint32_t gap) {
  std::vector<uint8_t> y(size_t{w} * h), u(size_t{w / 2} * (h / 2)), v(u.size());
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7 + 3);
  for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(i * 5 + 1), v[i] = static_cast<uint8_t>(i * 3 + 9);
  const size_t stride = size_t{w} * 3 + gap;
  std::vector<uint8_t> scalar(stride * h, 0xA5);
  Yuv420ToRgb24Scalar(scalar.data(), static_cast<int32_t>(stride), y.data(), u.data(), v.data(), w, w / 2, w, h);
  for (auto f : {Yuv420ToRgb24Sse2, Yuv420ToRgb24Ssse3, Yuv420ToRgb24Avx2}) {
    std::vector<uint8_t> simd(stride * h, 0xA5);
    f(simd.data(), static_cast<int32_t>(stride), y.data(), u.data(), v.data(), w, w / 2, w, h);
    ASSERT_EQ(simd, scalar) << w << "x" << h;
  }
  for (uint32_t row = 0; row < h; ++row) {
    for (size_t i = size_t{w} * 3; i < stride; ++i) ASSERT_EQ(scalar[row * stride + i], 0xA5) << w << " row " << row;
  }
}

TEST(ColourConversion, EveryEvenSizeIsConvertedExactlyWithinItsRows) {
  for (uint32_t w = 2; w <= 68; w += 2) CheckBounds(w, 6, 0);
  CheckBounds(178, 100, 0);
  CheckBounds(854, 4, 0);
  // A 16 x 2 picture writes exactly 48 bytes into each row; a wider stride leaves the gap.
  CheckBounds(16, 2, 5);
  CheckBounds(704, 2, 16);
}

TEST(ColourConversion, SimdEqualsScalarOnEveryTriple) {
  if (!HaveYuv420ToRgb24Sse2()) GTEST_SKIP() << "no SSE2 in this build";
  // For each U: a 512 x 128 picture whose chroma (V = column, row r) covers
  // every V, and whose 2 x 2 blocks in row r hold Y = 4r .. 4r + 3.
  const uint32_t w = 512, h = 128;
  std::vector<uint8_t> y(w * h), u(w / 2 * h / 2), v(u.size());
  for (uint32_t r = 0; r < h / 2; ++r) {
    for (uint32_t c = 0; c < w / 2; ++c) {
      v[r * (w / 2) + c] = static_cast<uint8_t>(c);
      y[(2 * r) * w + 2 * c] = static_cast<uint8_t>(4 * r), y[(2 * r) * w + 2 * c + 1] = static_cast<uint8_t>(4 * r + 1);
      y[(2 * r + 1) * w + 2 * c] = static_cast<uint8_t>(4 * r + 2);
      y[(2 * r + 1) * w + 2 * c + 1] = static_cast<uint8_t>(4 * r + 3);
    }
  }
  std::vector<uint8_t> sse2(w * 3 * h), ssse3(w * 3 * h), avx2(w * 3 * h), scalar(w * 3 * h);
  for (int value = 0; value < 256; ++value) {
    std::fill(u.begin(), u.end(), static_cast<uint8_t>(value));
    Yuv420ToRgb24Sse2(sse2.data(), w * 3, y.data(), u.data(), v.data(), w, w / 2, w, h);
    Yuv420ToRgb24Ssse3(ssse3.data(), w * 3, y.data(), u.data(), v.data(), w, w / 2, w, h);
    Yuv420ToRgb24Avx2(avx2.data(), w * 3, y.data(), u.data(), v.data(), w, w / 2, w, h);
    Yuv420ToRgb24Scalar(scalar.data(), w * 3, y.data(), u.data(), v.data(), w, w / 2, w, h);
    ASSERT_EQ(sse2, scalar) << "U " << value;
    ASSERT_EQ(ssse3, scalar) << "U " << value;
    ASSERT_EQ(avx2, scalar) << "U " << value;
  }
}

TEST(ColourConversion, StaysWithinThreeLevelsOfLibswscaleOnStudioRange) {
  // Flat chroma per picture, so that libswscale's chroma filtering cannot differ;
  // Y runs over 16..235 along the row.
  const int w = 224, h = 2;
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGR24,
                                   SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
  ASSERT_NE(sws, nullptr);
  std::vector<uint8_t> y(w * h), u(w / 2), v(w / 2), ours(w * 3 * h), theirs(w * 3 * h);
  for (int i = 0; i < w * h; ++i) y[i] = static_cast<uint8_t>(16 + std::min(i % w, 219));
  int worst = 0;
  for (int cu = 16; cu <= 240; ++cu) {
    for (int cv = 16; cv <= 240; ++cv) {
      std::fill(u.begin(), u.end(), static_cast<uint8_t>(cu));
      std::fill(v.begin(), v.end(), static_cast<uint8_t>(cv));
      Yuv420ToRgb24(ours.data(), w * 3, y.data(), u.data(), v.data(), w, w / 2, w, h);
      const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
      const int strides[3] = {w, w / 2, w / 2};
      uint8_t* out[1] = {theirs.data()};
      const int outStride[1] = {w * 3};
      ASSERT_EQ(sws_scale(sws, planes, strides, 0, h, out, outStride), h);
      for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
    }
  }
  sws_freeContext(sws);
  std::printf("largest difference from libswscale: %d levels\n", worst);
  EXPECT_LE(worst, 3);
}

}  // namespace
