// Planar 4:2:0 to packed blue, green, red: the studio-range equations in units
// of 1/64, exact integers, an arithmetic shift right by 6 and a clamp to 0..255:
//   Y' = 74 (Y - 16), U' = U - 128, V' = V - 128
//   R = (Y' + 102 V') >> 6, G = (Y' - 25 U' - 52 V') >> 6, B = (Y' + 129 U') >> 6
// Shared by the display's blits and the player's picture conversion, so that a
// picture shown 1:1 and a picture converted for a snapshot are the same pixels.
// The SSE2 kernels work in 16-bit lanes; the only sum that can leave the signed
// 16-bit range is Y' + 129 U', which saturates and clamps to 255 either way, so
// they equal the scalar ones exactly (the luma offset is folded into the chroma
// terms, which leaves every sum as it was).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>  // for the SSSE3 form, compiled for that target alone
#define PLAT_YUV_SSE2 1
#endif

namespace plat::yuv {

struct ChromaTerms {
  int32_t blue;   // 129 U'
  int32_t green;  // 25 U' + 52 V'
  int32_t red;    // 102 V'
};

inline ChromaTerms Chroma(uint8_t u, uint8_t v) {
  const int32_t du = int32_t{u} - 128;
  const int32_t dv = int32_t{v} - 128;
  return {129 * du, 25 * du + 52 * dv, 102 * dv};
}

inline uint8_t Clamp255(int32_t value) {
  return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// One pixel as blue, green, red.
inline void PixelBgr(uint8_t y, const ChromaTerms& c, uint8_t* bgr) {
  const int32_t luma = 74 * (int32_t{y} - 16);
  bgr[0] = Clamp255((luma + c.blue) >> 6);
  bgr[1] = Clamp255((luma - c.green) >> 6);
  bgr[2] = Clamp255((luma + c.red) >> 6);
}

// One pixel as a 32-bit 0x00RRGGBB word (memory order blue, green, red, 0).
inline uint32_t PixelXrgb(uint8_t y, const ChromaTerms& c) {
  uint8_t bgr[3];
  PixelBgr(y, c, bgr);
  return uint32_t{bgr[0]} | uint32_t{bgr[1]} << 8 | uint32_t{bgr[2]} << 16;
}

// Pixels [x0, x1) of one row; pixel x takes chroma sample x / 2.
inline void RowBgrScalar(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, size_t x0,
                         size_t x1) {
  for (size_t x = x0; x < x1; ++x) PixelBgr(y[x], Chroma(u[x / 2], v[x / 2]), dst + 3 * x);
}

inline void RowXrgbScalar(uint32_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, size_t x0,
                          size_t x1) {
  for (size_t x = x0; x < x1; ++x) dst[x] = PixelXrgb(y[x], Chroma(u[x / 2], v[x / 2]));
}

// One row of YUY2 (Y0 U Y1 V per pixel pair), pixels [x0, x1).
inline void Yuy2RowXrgb(uint32_t* dst, const uint8_t* yuy2, size_t x0, size_t x1) {
  for (size_t x = x0; x < x1; ++x) {
    const uint8_t* pair = yuy2 + 4 * (x / 2);
    dst[x] = PixelXrgb(pair[(x & 1) * 2], Chroma(pair[1], pair[3]));
  }
}

#if PLAT_YUV_SSE2

// The chroma terms of 8 chroma samples, each lane doubled for the two pixels
// that share it (lo: pixels 0-7, hi: pixels 8-15). The luma offset -16 x 74 is
// folded into them, so that a pixel is 74 Y plus its terms.
struct Chroma8 {
  __m128i blueLo, blueHi, greenLo, greenHi, redLo, redHi;
};

inline Chroma8 LoadChroma8(const uint8_t* u, const uint8_t* v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i lumaOffset = _mm_set1_epi16(16 * 74);
  const __m128i du = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)), zero), bias);
  const __m128i dv = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), zero), bias);
  const __m128i blue = _mm_sub_epi16(_mm_mullo_epi16(du, _mm_set1_epi16(129)), lumaOffset);
  const __m128i green = _mm_add_epi16(
      _mm_add_epi16(_mm_mullo_epi16(du, _mm_set1_epi16(25)), _mm_mullo_epi16(dv, _mm_set1_epi16(52))), lumaOffset);
  const __m128i red = _mm_sub_epi16(_mm_mullo_epi16(dv, _mm_set1_epi16(102)), lumaOffset);
  return {_mm_unpacklo_epi16(blue, blue),   _mm_unpackhi_epi16(blue, blue), _mm_unpacklo_epi16(green, green),
          _mm_unpackhi_epi16(green, green), _mm_unpacklo_epi16(red, red),   _mm_unpackhi_epi16(red, red)};
}

// 16 pixels: each colour as 16 bytes.
struct Pixels16 {
  __m128i blue, green, red;
};

// Each sum stays within 16 bits but 74 Y + 129 U' - 1184, which saturates and
// clamps to 255 either way.
inline __m128i Colour16(__m128i lo, __m128i hi, __m128i termsLo, __m128i termsHi, bool subtract) {
  const __m128i a = subtract ? _mm_subs_epi16(lo, termsLo) : _mm_adds_epi16(lo, termsLo);
  const __m128i b = subtract ? _mm_subs_epi16(hi, termsHi) : _mm_adds_epi16(hi, termsHi);
  return _mm_packus_epi16(_mm_srai_epi16(a, 6), _mm_srai_epi16(b, 6));
}

// 16 luma samples with the 8 chroma samples they share, two pixels each.
inline Pixels16 Convert16(const uint8_t* y, const Chroma8& c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i k74 = _mm_set1_epi16(74);
  const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(luma, zero), k74);
  const __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(luma, zero), k74);
  return {Colour16(lo, hi, c.blueLo, c.blueHi, false), Colour16(lo, hi, c.greenLo, c.greenHi, true),
          Colour16(lo, hi, c.redLo, c.redHi, false)};
}

// The 16 pixels as four registers of four 0x00RRGGBB words.
struct Xrgb16 {
  __m128i p[4];
};

inline Xrgb16 ToXrgb(const Pixels16& px) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bgLo = _mm_unpacklo_epi8(px.blue, px.green);
  const __m128i bgHi = _mm_unpackhi_epi8(px.blue, px.green);
  const __m128i rLo = _mm_unpacklo_epi8(px.red, zero);
  const __m128i rHi = _mm_unpackhi_epi8(px.red, zero);
  return {{_mm_unpacklo_epi16(bgLo, rLo), _mm_unpackhi_epi16(bgLo, rLo), _mm_unpacklo_epi16(bgHi, rHi),
           _mm_unpackhi_epi16(bgHi, rHi)}};
}

inline void StoreXrgb16(uint32_t* dst, const Pixels16& px) {
  const Xrgb16 w = ToXrgb(px);
  for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), w.p[i]);
}

// Four 0x00RRGGBB words to 12 bytes blue, green, red (bytes 12-15 zero).
inline __m128i Pack4To12(__m128i p) {
  const __m128i first = _mm_set1_epi64x(0x0000000000FFFFFF);
  const __m128i second = _mm_set1_epi64x(0x0000FFFFFF000000);
  const __m128i pairs = _mm_or_si128(_mm_and_si128(p, first), _mm_and_si128(_mm_srli_epi64(p, 8), second));
  const __m128i lowPair = _mm_set_epi64x(0, 0x0000FFFFFFFFFFFF);
  return _mm_or_si128(_mm_and_si128(pairs, lowPair), _mm_srli_si128(_mm_andnot_si128(lowPair, pairs), 2));
}

// Writes exactly 48 bytes.
inline void StoreBgr16(uint8_t* dst, const Pixels16& px) {
  const Xrgb16 w = ToXrgb(px);
  const __m128i a = Pack4To12(w.p[0]);
  const __m128i b = Pack4To12(w.p[1]);
  const __m128i c = Pack4To12(w.p[2]);
  const __m128i d = Pack4To12(w.p[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(a, _mm_slli_si128(b, 12)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
}

// The byte shuffles of the SSSE3 form: output byte i of each 16-byte store
// takes pixel i / 3 of colour i % 3, zero (0x80) from the other colours.
struct BgrShuffles {
  alignas(16) int8_t masks[3][3][16];  // [store][colour][byte]
};

constexpr BgrShuffles MakeBgrShuffles() {
  BgrShuffles s{};
  for (int store = 0; store < 3; ++store) {
    for (int colour = 0; colour < 3; ++colour) {
      for (int byte = 0; byte < 16; ++byte) {
        const int i = store * 16 + byte;
        s.masks[store][colour][byte] = static_cast<int8_t>(i % 3 == colour ? i / 3 : 0x80);
      }
    }
  }
  return s;
}

inline constexpr BgrShuffles kBgrShuffles = MakeBgrShuffles();

// Writes exactly 48 bytes, as StoreBgr16 does, with three shuffles a store.
__attribute__((target("ssse3"))) inline void StoreBgr16Ssse3(uint8_t* dst, const Pixels16& px) {
  const __m128i colours[3] = {px.blue, px.green, px.red};
  for (int store = 0; store < 3; ++store) {
    __m128i out = _mm_setzero_si128();
    for (int colour = 0; colour < 3; ++colour) {
      const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kBgrShuffles.masks[store][colour]));
      out = _mm_or_si128(out, _mm_shuffle_epi8(colours[colour], mask));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * store), out);
  }
}

inline bool HaveSsse3() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have;
}

// Pixels [0, width) of one row; reads only luma [0, width) and chroma [0, width / 2 rounded up).
inline void RowXrgbSse2(uint32_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, size_t width) {
  size_t x = 0;
  for (; x + 16 <= width; x += 16) StoreXrgb16(dst + x, Convert16(y + x, LoadChroma8(u + x / 2, v + x / 2)));
  RowXrgbScalar(dst, y, u, v, x, width);
}

#endif  // PLAT_YUV_SSE2

// The fastest row converter of this build.
inline void RowXrgb(uint32_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, size_t width) {
#if PLAT_YUV_SSE2
  RowXrgbSse2(dst, y, u, v, width);
#else
  RowXrgbScalar(dst, y, u, v, 0, width);
#endif
}

}  // namespace plat::yuv
