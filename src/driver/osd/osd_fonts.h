// The driver's two fonts for the date and time line. A band is the glyph data
// for 8 lines, one byte a pixel column with bit 0 on top, the columns of each
// group of four bytes in the order 2, 3, 0, 1 (byte i holds column i ^ 2), as
// the chip shows them; a glyph's bands follow one another. The large size
// (12 x 24 ASCII, 24 x 24 double-byte, three bands) serves the full-height
// pictures, the small one (8 x 16 ASCII cells of which six columns are drawn,
// 12 x 16 double-byte, two bands) the others: in that column order the small
// size's pairs of ASCII characters, which share 12 bytes of each band, show
// as two whole six-column glyphs. The double-byte glyphs are the
// characters of the Chinese weekday names, found by the sum of their two GBK
// bytes.
#pragma once

#include "platform/kernel/ntdef.h"

namespace capdrv {

using kernel::UCHAR;
using kernel::USHORT;

constexpr int kAsciiGlyphs = 128;
constexpr int kWideGlyphs = 9;
constexpr int kLargeAsciiBand = 12;
constexpr int kLargeWideBand = 24;
constexpr int kLargeBands = 3;
constexpr int kSmallAsciiBand = 8;
constexpr int kSmallWideBand = 12;
constexpr int kSmallBands = 2;

extern const UCHAR kLargeAsciiGlyphs[kAsciiGlyphs][kLargeBands * kLargeAsciiBand];
extern const UCHAR kSmallAsciiGlyphs[kAsciiGlyphs][kSmallBands * kSmallAsciiBand];
extern const UCHAR kLargeWideGlyphs[kWideGlyphs][kLargeBands * kLargeWideBand];
extern const UCHAR kSmallWideGlyphs[kWideGlyphs][kSmallBands * kSmallWideBand];

// The glyph of a double-byte character (0-8), or -1 when the font has none.
int WideGlyphIndex(UCHAR first, UCHAR second);

}  // namespace capdrv
