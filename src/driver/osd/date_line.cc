/*
 * Turns a channel's date line into what the chip shows as OSD window 0. The line's size in
 * 16-pixel block columns comes from its x position and text length, and its glyphs are rendered
 * into horizontal 16-byte-per-column bands. Each pair of bands is cut into 32-byte blocks. Every
 * block gets a chip address from an area index, which depends on the channel and layout, plus an
 * offset per layout and stream. The descriptor gets three packed words. Each address's page is the
 * address shifted right 19 bits.
 */
#include "driver/osd/date_line.h"

#include <cstring>

#include "driver/osd/osd_fonts.h"
#include "zorv_le.h"

namespace capdrv {

namespace {

constexpr LONG kBandStride = 16;  // bytes of a band per block column
constexpr LONG kLargeColumns = 44;  // 704 pixels
constexpr LONG kSmallColumns = 22;  // 352 pixels
constexpr LONG kLargeRows = 2;
constexpr LONG kSmallRows = 1;
constexpr LONG kMaxField = 127;  // the descriptor's 7-bit fields
constexpr ULONG kPageShift = 19;

// A word offset inside an area, later scaled by 4 with the rest of the address; in either layout
// the sub stream lies 8192 words past the main.
ULONG BlockOffset(OsdLayout layout, ULONG stream) {
  if (layout == OsdLayout::kFullWidth) return stream == kOsdStreamSub ? 8192 : 0;
  return stream == kOsdStreamSub ? 10240 : 2048;
}

// The glyph's bands lie back to back, width bytes each; each goes to byte at of the matching band,
// bands lying bandBytes apart.
void PutBands(UCHAR* bands, LONG bandBytes, LONG at, const UCHAR* glyph, int bandCount, int width) {
  for (int k = 0; k < bandCount; ++k) std::memcpy(bands + k * bandBytes + at, glyph + k * width, width);
}

// A small character at an odd place of its run shares the 12 bytes of each
// band of the pair with the character before it.
void PutOddSmall(UCHAR* bands, LONG bandBytes, LONG at, const UCHAR* glyph) {
  for (int b = 0; b < kSmallBands; ++b) {
    UCHAR* band = bands + b * bandBytes;
    const UCHAR* g = glyph + kSmallAsciiBand * b;
    // Glyph bytes 0-1 land at at + 2, bytes 2-3 overwrite the previous character's bytes at at - 4
    // and bytes 6-7 land at at; bytes 4-5 of each glyph band are not used.
    std::memcpy(band + at + 2, g, 2);
    std::memcpy(band + at - 4, g + 2, 2);
    std::memcpy(band + at, g + 6, 2);
  }
}

}  // namespace

// Per stream, each channel has 32 words, three per window; channel 0, window 0, main gives 4 x
// 0x8FE x 2048 = 0x47F000, page 8.
OsdChipAddress OsdDescriptorAddress(ULONG channel, ULONG window, ULONG stream) {
  const ULONG a = 4 * ((((stream & 1) | 0x8FE) * 16 + channel) * 32 + 3 * window);
  return {a, a >> kPageShift};
}

// Channel 5 full width: 128 + 16 + 3 = 147; its bit 8 goes into words[0] bit 28 and its low byte
// into words[1].
ULONG OsdAreaIndex(ULONG channel, OsdLayout layout) {
  return 128 * (channel / 4) + 16 * (channel % 4) + (layout == OsdLayout::kFullWidth ? 3 : 1);
}

OsdChipAddress OsdBlockAddress(ULONG area, ULONG row, ULONG column, OsdLayout layout, ULONG stream) {
  // An area spans 16384 words, a block row 2048 and a block column 16; area 147, row 1, column 2,
  // full width main gives 9642112, page 18.
  const ULONG a = 4 * (area * 16384 + row * 2048 + column * 16 + BlockOffset(layout, stream));
  return {a, a >> kPageShift};
}

void RenderGlyphs(const UCHAR* text, LONG length, OsdFontSize size, LONG columns, UCHAR* bands) {
  const bool large = size == OsdFontSize::kLarge;
  const LONG bandBytes = kBandStride * columns;
  LONG at = 0;
  LONG run = 0;  // place of an ASCII character in its run
  for (LONG used = 0; used < length;) {
    const UCHAR c = text[used];
    if (c >= 0x80) {
      // A lead byte with no second byte ends rendering.
      if (used + 2 > length) break;
      const int glyph = WideGlyphIndex(c, text[used + 1]);
      used += 2;
      const int width = large ? kLargeWideBand : kSmallWideBand;
      // A character that does not fit ends rendering, so no later character is drawn either.
      if (at + width > bandBytes) break;
      if (glyph >= 0) {
        if (large) PutBands(bands, bandBytes, at, kLargeWideGlyphs[glyph], kLargeBands, width);
        else PutBands(bands, bandBytes, at, kSmallWideGlyphs[glyph], kSmallBands, width);
      }
      at += width;  // an unknown character leaves a blank of the same width
      run = 0;
      continue;
    }
    ++used;
    if (large) {
      if (at + kLargeAsciiBand > bandBytes) break;
      PutBands(bands, bandBytes, at, kLargeAsciiGlyphs[c], kLargeBands, kLargeAsciiBand);
      at += kLargeAsciiBand;
    } else if (run % 2 == 0) {
      if (at + kSmallAsciiBand > bandBytes) break;
      PutBands(bands, bandBytes, at, kSmallAsciiGlyphs[c], kSmallBands, kSmallAsciiBand);
      at += kSmallAsciiBand;
      ++run;
    } else {
      if (at + 4 > bandBytes) break;
      PutOddSmall(bands, bandBytes, at, kSmallAsciiGlyphs[c]);
      at += 4;
      ++run;
    }
  }
}

void LayoutDateLine(const UCHAR* line, ULONG channel, UCHAR* bands, UCHAR* blocks, OsdLineLayout* result,
                    OsdFontSize size, OsdLayout layout, ULONG stream) {
  // Pixels rounded up to 16-pixel blocks: x = 100 gives x16 = 7.
  const LONG x16 = (zorv::LoadLE16(line) + 15) / 16;
  const LONG y16 = (zorv::LoadLE16(line + 2) + 15) / 16;
  const UCHAR* text = line + 4;
  const void* end = std::memchr(text, 0, kOsdLineTextBytes);
  LONG length = static_cast<LONG>(end ? static_cast<const UCHAR*>(end) - text : kOsdLineTextBytes);
  LONG columns;
  LONG rows;
  if (size == OsdFontSize::kLarge) {
    // A 19-character line takes 15 columns; with x16 = 40 only 4 fit and the length drops to (16 -
    // 3) / 3 = 4.
    columns = ((length + 1) * 3) / 4;
    if (columns > kLargeColumns - x16) {
      columns = kLargeColumns - x16;
      length = (4 * columns - 3) / 3;
    }
    rows = kLargeRows;
  } else {
    // Eight characters per three columns: 19 characters take 9; with x16 = 16, 6 columns fit and
    // the length becomes 2 x 8 - 7 = 9.
    columns = ((length + 7) / 8) * 3;
    if (columns > kSmallColumns - x16) {
      columns = kSmallColumns - x16;
      length = (columns / 3) * 8 - 7;
    }
    rows = kSmallRows;
  }

  *result = OsdLineLayout{};
  result->descriptor = OsdDescriptorAddress(channel, 0, stream);
  result->blocks = blocks;
  // No room, or a position the descriptor cannot hold: the window goes.
  if (columns <= 0 || length < 0 || y16 > kMaxField) return;

  RenderGlyphs(text, length, size, columns, bands);
  const ULONG area = OsdAreaIndex(channel, layout);
  const LONG bandBytes = kBandStride * columns;
  ULONG n = 0;
  for (LONG r = 0; r < rows; ++r) {
    for (LONG j = 0; j < columns; ++j, ++n) {
      UCHAR* block = blocks + kOsdBlockBytes * n;
      // Block n, in row-major order, holds column j of band 2r then of band 2r + 1: a large line's
      // four bands give two block rows and a small line's two bands give one.
      std::memcpy(block, bands + 2 * r * bandBytes + kBandStride * j, kBandStride);
      std::memcpy(block + kBandStride, bands + (2 * r + 1) * bandBytes + kBandStride * j, kBandStride);
      result->block[n] = OsdBlockAddress(area, static_cast<ULONG>(r), static_cast<ULONG>(j), layout, stream);
    }
  }
  result->blockCount = n;
  // Fields: x16 in bits 0-6, y16 in 7-13, columns - 1 in 14-20, rows - 1 in 21-27, area bit 8 at
  // 28, bit 31 set.
  result->words[0] = static_cast<ULONG>(x16) | static_cast<ULONG>(y16) << 7 | static_cast<ULONG>(columns - 1) << 14 |
                     static_cast<ULONG>(rows - 1) << 21 | ((area >> 8) & 1) << 28 | 1u << 31;
  result->words[1] = (area & 0xFF) << 24;
  result->words[2] = (layout == OsdLayout::kReduced ? 1u << 26 : 0) | (stream == kOsdStreamSub ? 1u << 28 : 0);
}

}  // namespace capdrv
