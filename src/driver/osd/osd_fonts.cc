#include "driver/osd/osd_fonts.h"

namespace capdrv {

namespace {

// Byte sums of the GBK codes of 一 二 三 四 五 六 日 星 期, in glyph order.
constexpr USHORT kWideGlyphSums[kWideGlyphs] = {397, 436, 453, 399, 435, 442, 413, 407, 416};

}  // namespace

int WideGlyphIndex(UCHAR first, UCHAR second) {
  const unsigned sum = unsigned{first} + second;
  for (int i = 0; i < kWideGlyphs; ++i) {
    if (kWideGlyphSums[i] == sum) return i;
  }
  return -1;
}

}  // namespace capdrv
