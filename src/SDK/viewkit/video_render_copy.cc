/*
 * Copies a decoded I420 picture into a locked surface, either as YV12 planes (CopyYv12) or packed
 * into YUY2 (PackYuy2). Each entry point decides once per picture, by byte size, between cached
 * copies and SSE2 streaming stores. CopyYv12 copies row by row through CopyRow. PackYuy2 runs a
 * streaming or cached instance of PackRows, which takes two rows with their shared chroma row and
 * uses SSE2 where the destination allows it, with a scalar tail. After streaming stores, the entry
 * point issues one store fence before returning to the caller.
 */
#include "video_render_copy.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Streams 16-byte blocks with unaligned loads only when the destination is 16-byte aligned;
// otherwise, and without SSE2, all n bytes go through memcpy. It issues no fence itself, so
// callers that stream must fence afterwards.
void CopyBlocks16(uint8_t* destination, const uint8_t* source, size_t n) {
  size_t done = 0;
#if defined(__SSE2__)
  if ((reinterpret_cast<uintptr_t>(destination) & 15) == 0) {
    for (; done + 16 <= n; done += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + done));
      _mm_stream_si128(reinterpret_cast<__m128i*>(destination + done), block);
    }
  }
#endif
  // The tail under 16 bytes, or the whole row when nothing was streamed: n 100 at an aligned
  // destination streams 96 bytes and copies 4 here.
  std::memcpy(destination + done, source + done, n - done);
}

namespace {

// Pictures from this size on bypass the cache: smaller ones stay in it for the
// blit that reads the surface right after, which is faster than streaming.
constexpr size_t kStreamingBytes = size_t{8} << 20;

void CopyRow(uint8_t* destination, const uint8_t* source, size_t n, bool streaming) {
  if (streaming) CopyBlocks16(destination, source, n);
  else std::memcpy(destination, source, n);
}

void StreamFence() {
#if defined(__SSE2__)
  _mm_sfence();  // the streaming stores reach memory before the surface is unlocked
#endif
}

}  // namespace

void CopyYv12(uint8_t* destination, int32_t pitch, uint32_t width, uint32_t height, const uint8_t* y,
              const uint8_t* u, const uint8_t* v) {
  // The two chroma planes have half the luma pitch. With pitch 1024 and height 480, V starts
  // 491,520 bytes in and U 122,880 bytes after that, since YV12 puts V before U.
  const ptrdiff_t lumaPitch = pitch, chromaPitch = pitch / 2;
  // A 1920x1080 picture is 3,110,400 bytes, below the 8 MiB threshold, so it is copied cached;
  // 4096x2160 is 13,271,040 bytes and streams.
  const bool streaming = size_t{width} * height * 3 / 2 >= kStreamingBytes;
  for (uint32_t row = 0; row < height; ++row) CopyRow(destination + row * lumaPitch, y + size_t{row} * width, width, streaming);
  uint8_t* vPlane = destination + lumaPitch * height;
  uint8_t* uPlane = vPlane + chromaPitch * (height / 2);
  const uint32_t chromaWidth = width / 2;
  for (uint32_t row = 0; row < height / 2; ++row) {
    CopyRow(vPlane + row * chromaPitch, v + size_t{row} * chromaWidth, chromaWidth, streaming);
    CopyRow(uPlane + row * chromaPitch, u + size_t{row} * chromaWidth, chromaWidth, streaming);
  }
  if (streaming) StreamFence();
}

namespace {

// Pixels [x0, width) of a row pair, one chroma pair at a time.
void PackPairScalar(uint8_t* top, uint8_t* bottom, const uint8_t* yTop, const uint8_t* yBottom, const uint8_t* u,
                    const uint8_t* v, size_t x0, size_t width) {
  // x0 is even, as the SIMD loops advance by 16 or 8, so x / 2 picks the chroma pair shared by
  // pixels x and x + 1 in both rows.
  for (size_t x = x0; x < width; x += 2) {
    const uint8_t cu = u[x / 2], cv = v[x / 2];
    top[2 * x] = yTop[x], top[2 * x + 1] = cu, top[2 * x + 2] = yTop[x + 1], top[2 * x + 3] = cv;
    bottom[2 * x] = yBottom[x], bottom[2 * x + 1] = cu, bottom[2 * x + 2] = yBottom[x + 1], bottom[2 * x + 3] = cv;
  }
}

}  // namespace

namespace {

#if defined(__SSE2__)
template <bool kStreaming>
void Store16(uint8_t* destination, __m128i value) {
  // The aligned store is possible because PackRows enters SIMD only with an aligned row start and
  // a pitch that is a multiple of 16. Output offsets 2 * x are then multiples of 32 or 16.
  if constexpr (kStreaming) _mm_stream_si128(reinterpret_cast<__m128i*>(destination), value);
  else _mm_store_si128(reinterpret_cast<__m128i*>(destination), value);
}
#endif

template <bool kStreaming>
void PackRows(uint8_t* destination, int32_t pitch, uint32_t width, uint32_t height, const uint8_t* y,
              const uint8_t* u, const uint8_t* v) {
  // Pixels are packed in pairs that share one chroma sample, so only the even part of the width is
  // covered.
  const size_t evenWidth = width & ~1u;
  const uint32_t chromaWidth = width / 2;
  // Rows go in pairs that share one chroma row: rows 4 and 5 both read chroma row 2.
  for (uint32_t row = 0; row + 1 < height; row += 2) {
    uint8_t* top = destination + ptrdiff_t{pitch} * row;
    uint8_t* bottom = top + pitch;
    const uint8_t* yTop = y + size_t{row} * width;
    const uint8_t* yBottom = yTop + width;
    const uint8_t* cu = u + size_t{row / 2} * chromaWidth;
    const uint8_t* cv = v + size_t{row / 2} * chromaWidth;
    size_t x = 0;
#if defined(__SSE2__)
    // The pitch check keeps the bottom row aligned as well as the top, as every store in the loops
    // below is an aligned 16-byte store.
    if ((reinterpret_cast<uintptr_t>(top) & 15) == 0 && (pitch & 15) == 0) {
      // 16 pixels of both rows a step: 8 chroma pairs interleaved once.
      for (; x + 16 <= evenWidth; x += 16) {
        // Interleaving 8 U with 8 V gives U0 V0 U1 V1 and so on; unpacking that with the luma
        // bytes gives Y0 U0 Y1 V0, the YUY2 order, 32 output bytes per row.
        const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cu + x / 2)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cv + x / 2)));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yTop + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yBottom + x));
        Store16<kStreaming>(top + 2 * x, _mm_unpacklo_epi8(a, uv));
        Store16<kStreaming>(top + 2 * x + 16, _mm_unpackhi_epi8(a, uv));
        Store16<kStreaming>(bottom + 2 * x, _mm_unpacklo_epi8(b, uv));
        Store16<kStreaming>(bottom + 2 * x + 16, _mm_unpackhi_epi8(b, uv));
      }
      // Then 8 pixels: 4 chroma pairs.
      for (; x + 8 <= evenWidth; x += 8) {
        // Four chroma bytes of each plane are read through memcpy, so no alignment is needed. They
        // pair with 8 luma bytes into 16 output bytes per row.
        int32_t u4, v4;
        std::memcpy(&u4, cu + x / 2, 4);
        std::memcpy(&v4, cv + x / 2, 4);
        const __m128i uv = _mm_unpacklo_epi8(_mm_cvtsi32_si128(u4), _mm_cvtsi32_si128(v4));
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(yTop + x));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(yBottom + x));
        Store16<kStreaming>(top + 2 * x, _mm_unpacklo_epi8(a, uv));
        Store16<kStreaming>(bottom + 2 * x, _mm_unpacklo_epi8(b, uv));
      }
    }
#endif
    // Finishes whatever the SIMD steps left, or the whole row pair when the destination is
    // unaligned or SSE2 is absent.
    PackPairScalar(top, bottom, yTop, yBottom, cu, cv, x, evenWidth);
  }
}

}  // namespace

void PackYuy2(uint8_t* destination, int32_t pitch, uint32_t width, uint32_t height, const uint8_t* y,
              const uint8_t* u, const uint8_t* v) {
  // YUY2 output is 2 bytes a pixel: 1920x1080 gives 4,147,200 bytes and stays cached, while
  // 3840x2160 gives 16,588,800 bytes and streams.
  if (size_t{width} * height * 2 >= kStreamingBytes) {
    PackRows<true>(destination, pitch, width, height, y, u, v);
    StreamFence();
  } else {
    PackRows<false>(destination, pitch, width, height, y, u, v);
  }
}
