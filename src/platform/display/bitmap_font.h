// The layer's small bitmap font: 5 x 7 glyphs in 6 x 9 cells (one column of
// space on the right, one row above and one below).
#pragma once

#include <cstdint>

namespace plat {

constexpr int32_t kGlyphColumns = 5;
constexpr int32_t kGlyphRows = 7;
constexpr int32_t kGlyphTop = 1;  // rows of the cell above the glyph

// kGlyphRows bytes, top row first, bit 4 the leftmost column.
const uint8_t* GlyphRows(char c);

}  // namespace plat
