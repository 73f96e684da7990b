// The date and time line before it reaches the chip: the template's
// expansion, the line's columns and block rows, where its descriptor and
// blocks lie, and how glyphs land in the bands and blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/osd/date_line.h"
#include "driver/osd/date_template.h"
#include "driver/osd/osd_fonts.h"

namespace capdrv {
namespace {

// Builds a TIME_FIELDS from its parts; every field not set here stays zero. The cases below count
// the weekday from 0 for Sunday to 6 for Saturday.
TIME_FIELDS At(int year, int month, int day, int hour, int minute, int second, int weekday) {
  TIME_FIELDS t{};
  t.Year = static_cast<kernel::CSHORT>(year);
  t.Month = static_cast<kernel::CSHORT>(month);
  t.Day = static_cast<kernel::CSHORT>(day);
  t.Hour = static_cast<kernel::CSHORT>(hour);
  t.Minute = static_cast<kernel::CSHORT>(minute);
  t.Second = static_cast<kernel::CSHORT>(second);
  t.Weekday = static_cast<kernel::CSHORT>(weekday);
  return t;
}

// The moment the OSD fixture's virtual clock shows at the start of a test, so the line expected
// there, "20110217Thu 074935", expands from this value too.
const TIME_FIELDS kThursday = At(2011, 2, 17, 7, 49, 35, 4);

// The template is taken by value and gets its terminating 0 here. The buffer is prefilled with
// 0xEE one byte past capacity, so a write beyond the room would show. For example, with capacity 9
// and a result of "20110217", n is 8, text[8] must be 0 and text[9] must still be 0xEE.
std::string Expand(std::vector<UCHAR> tmpl, const TIME_FIELDS& t, ULONG capacity = kOsdLineTextBytes) {
  tmpl.push_back(0);
  std::vector<UCHAR> text(capacity + 1, 0xEE);
  const ULONG n = ExpandDateTemplate(text.data(), capacity, tmpl.data(), t);
  EXPECT_EQ(text[n], 0) << "the text ends with a 0";
  EXPECT_EQ(text[capacity], 0xEE) << "nothing past the room given";
  return std::string(reinterpret_cast<const char*>(text.data()), n);
}

// Template bytes 1 to 11 are fields and any other byte is copied. Field 9 gives the hour on a
// 12-hour clock with A or P: 0:30 gives "00A", 12:05 gives "00P" and 23:05 gives "11P".
TEST(DateTemplate, FieldsExpandWithTheLocalTime) {
  struct Case {
    std::vector<UCHAR> tmpl;
    TIME_FIELDS time;
    std::string text;
  };
  const Case cases[] = {
      {{1, 4, 5, 6, 8, 10, 11}, kThursday, "20110217Thu 074935"},
      {{2, '/', 3}, kThursday, "11/FEB"},
      {{9}, At(2011, 2, 17, 0, 30, 0, 4), "00A"},
      {{9}, At(2011, 2, 17, 12, 5, 0, 4), "00P"},
      {{9}, At(2011, 2, 17, 23, 5, 0, 4), "11P"},
      {{7}, kThursday, "\xD0\xC7\xC6\xDA\xCB\xC4 "},  // 星期四
      {{7}, At(2011, 2, 20, 0, 0, 0, 0), "\xD0\xC7\xC6\xDA\xC8\xD5 "},  // 星期日
      {{6}, At(2011, 2, 19, 0, 0, 0, 6), "Sat "},
      {{1, '-', 3}, At(987, 12, 1, 0, 0, 0, 1), "987-DEC"},  // the year without padding
      {{'A', 0xB6, 0xFE, 'z'}, kThursday, "A\xB6\xFEz"},      // copied as they stand
  };
  // Each case runs through Expand, so every case also checks the terminating 0 and the sentinel
  // past the room.
  for (const Case& c : cases) EXPECT_EQ(Expand(c.tmpl, c.time), c.text);
}

TEST(DateTemplate, AnExpansionStopsAtItsRoomAndAtTheTemplatesLength) {
  // 128 Chinese weekdays would be 896 bytes: the text keeps whole fields in 252.
  const std::string many = Expand(std::vector<UCHAR>(128, 7), kThursday);
  // Each field 7 here is 7 bytes: 36 of them would fill all 252 bytes and leave no byte for the 0,
  // so only 35 fields go in.
  EXPECT_EQ(many.size(), 35u * 7);
  // Fields 1, 4 and 5 give 4 + 2 + 2 bytes. With room 8, the last field would leave no byte for
  // the 0, so the text ends after 6 bytes.
  EXPECT_EQ(Expand({1, 4, 5}, kThursday, 9), "20110217") << "room for 8 and the 0";
  EXPECT_EQ(Expand({1, 4, 5}, kThursday, 8), "201102") << "a field that does not fit ends the text";
  // A template without its 0 is read for 128 bytes.
  std::vector<UCHAR> endless(200, 'x');
  std::vector<UCHAR> text(kOsdLineTextBytes);
  // With no 0 in the template, reading stops after 128 template bytes, and each 'x' is copied, so
  // 128 bytes come out.
  EXPECT_EQ(ExpandDateTemplate(text.data(), text.size(), endless.data(), kThursday), 128u);
}

// A 256-byte line buffer: x, y and the text.
std::vector<UCHAR> Line(int x, int y, const std::string& text) {
  // Bytes 0 to 3 hold x and y as little-endian 16-bit values. The text starts at byte 4, and the
  // zeroed rest of the buffer ends the text.
  std::vector<UCHAR> line(kOsdLineBytes, 0);
  line[0] = static_cast<UCHAR>(x);
  line[1] = static_cast<UCHAR>(x >> 8);
  line[2] = static_cast<UCHAR>(y);
  line[3] = static_cast<UCHAR>(y >> 8);
  std::memcpy(line.data() + 4, text.data(), text.size());
  return line;
}

// Holds the layout result together with the band and block work buffers it was drawn into, so
// tests can inspect all three.
struct Laid {
  OsdLineLayout result;
  std::vector<UCHAR> bands, blocks;
};

// Each call lays out into fresh zeroed buffers, so bytes left at zero are bytes the layout did not
// write.
Laid Lay(const std::vector<UCHAR>& line, ULONG channel, OsdFontSize size, OsdLayout layout, ULONG stream) {
  Laid l{{}, std::vector<UCHAR>(kOsdWorkBytes), std::vector<UCHAR>(kOsdWorkBytes)};
  LayoutDateLine(line.data(), channel, l.bands.data(), l.blocks.data(), &l.result, size, layout, stream);
  return l;
}

// Word 0 stores the column count minus one in bits 14 to 20. Rows() reads the row count minus one
// from bits 21 to 27.
ULONG Columns(const OsdLineLayout& r) { return ((r.words[0] >> 14) & 0x7F) + 1; }
ULONG Rows(const OsdLineLayout& r) { return ((r.words[0] >> 21) & 0x7F) + 1; }

TEST(DateLineLayout, ColumnsAndBlockRowsFollowTheTextAndThePosition) {
  const std::string twenty(20, '8');
  struct Case {
    int x, y;
    OsdFontSize size;
    ULONG columns, rows;
  };
  // Large text is 2 block rows and small text 1. For example, 20 large characters give ((20 + 1) x
  // 3) / 4 = 15 columns, and at x 304 small text starts at x16 19 and is cut to 3 columns.
  const Case cases[] = {
      {0, 0, OsdFontSize::kLarge, 15, 2},   // ((20 + 1) x 3) / 4
      {680, 0, OsdFontSize::kLarge, 1, 2},  // x16 = 43: one column, no character
      {0, 0, OsdFontSize::kSmall, 9, 1},    // ((20 + 7) / 8) x 3
      {304, 0, OsdFontSize::kSmall, 3, 1},  // x16 = 19: cut to 3 columns
      {17, 33, OsdFontSize::kLarge, 15, 2},
  };
  for (const Case& c : cases) {
    Laid l = Lay(Line(c.x, c.y, twenty), 0, c.size, OsdLayout::kReduced, kOsdStreamMain);
    const OsdLineLayout& r = l.result;
    EXPECT_EQ(Columns(r), c.columns) << c.x;
    EXPECT_EQ(Rows(r), c.rows) << c.x;
    EXPECT_EQ(r.blockCount, c.columns * c.rows) << c.x;
    // Both positions round up to a multiple of 16. For example, x 17 gives (17 + 15) / 16 = 2 and
    // y 33 gives 3.
    EXPECT_EQ(r.words[0] & 0x7F, static_cast<ULONG>((c.x + 15) / 16));
    EXPECT_EQ((r.words[0] >> 7) & 0x7F, static_cast<ULONG>((c.y + 15) / 16));
    EXPECT_EQ(r.words[0] >> 31, 1u) << "shown";
  }
  // The x 680 line has no character: its blocks are blank.
  Laid empty = Lay(Line(680, 0, twenty), 0, OsdFontSize::kLarge, OsdLayout::kReduced, kOsdStreamMain);
  // At x 680 the single column holds no character, so the first 64 bytes of blocks stay zero.
  EXPECT_EQ(std::vector<UCHAR>(empty.blocks.begin(), empty.blocks.begin() + 64), std::vector<UCHAR>(64, 0));
}

TEST(DateLineLayout, ALineWithoutRoomTakesItsWindowAway) {
  const std::string text = "20110217Thu 074935";
  struct Case {
    int x, y;
    OsdFontSize size;
  };
  const Case cases[] = {
      {704, 0, OsdFontSize::kLarge},   // x16 44
      {1000, 0, OsdFontSize::kLarge},  // further right: columns below 0
      {320, 0, OsdFontSize::kSmall},   // 2 free columns: fewer characters than none
      {400, 0, OsdFontSize::kSmall},
      {0, 2033, OsdFontSize::kLarge},  // y16 128 does not fit 7 bits
  };
  for (const Case& c : cases) {
    Laid l = Lay(Line(c.x, c.y, text), 3, c.size, OsdLayout::kReduced, kOsdStreamMain);
    // A line that does not fit yields no blocks and an all-zero descriptor. y 2033 gives y16 128,
    // one past the 7-bit maximum of 127.
    EXPECT_EQ(l.result.blockCount, 0u) << c.x << "," << c.y;
    EXPECT_EQ(l.result.words[0] | l.result.words[1] | l.result.words[2], 0u) << "a zero descriptor";
    // Even with nothing to show, the descriptor address stays channel 3's slot, 128 bytes per
    // channel from 0x47F000.
    EXPECT_EQ(l.result.descriptor.address, 0x47F000u + 128 * 3);
  }
  Laid none = Lay(Line(0, 0, ""), 0, OsdFontSize::kLarge, OsdLayout::kReduced, kOsdStreamMain);
  EXPECT_EQ(none.result.blockCount, 0u) << "an empty text has no columns";
}

TEST(DateLineLayout, DescriptorsAndBlocksLieWhereTheMemoryPlanSays) {
  // Channel 5, reduced layout: area 128 + 16 + 1.
  Laid main = Lay(Line(0, 0, "ab"), 5, OsdFontSize::kSmall, OsdLayout::kReduced, kOsdStreamMain);
  // For channel 5 the area index is 128 + 16 + 1 = 145. The descriptor lies at 0x47F000 + 128 x 5,
  // and its page is the address shifted right by 19: 0x47F280 >> 19 = 8.
  EXPECT_EQ(OsdAreaIndex(5, OsdLayout::kReduced), 145u);
  EXPECT_EQ(main.result.descriptor.address, 0x47F000u + 640);
  EXPECT_EQ(main.result.descriptor.page, 8u);
  // The address is 4 x (145 x 16384 + 2048) = 0x912000 bytes, and 0x912000 >> 19 gives page 18.
  EXPECT_EQ(main.result.block[0].address, 0x912000u);
  EXPECT_EQ(main.result.block[0].page, 18u);
  EXPECT_EQ(main.result.block[1].address, 0x912000u + 64) << "the next column, 16 words on";
  EXPECT_EQ(main.result.words[1], 145u << 24);
  // In word 2, bit 26 marks the reduced layout and bit 28 the sub stream. Word 1 carries the low 8
  // bits of the area index in its top byte.
  EXPECT_EQ(main.result.words[2], 1u << 26) << "reduced, main stream";
  Laid sub = Lay(Line(0, 0, "ab"), 5, OsdFontSize::kSmall, OsdLayout::kReduced, kOsdStreamSub);
  EXPECT_EQ(sub.result.descriptor.address, 0x47F800u + 640);
  // The sub stream's blocks lie 8192 words past the main stream's in the same area.
  EXPECT_EQ(sub.result.block[0].address, 4u * (145 * 16384 + 10240));
  EXPECT_EQ(sub.result.words[2], 1u << 26 | 1u << 28);
  // Channel 15, full width: area 384 + 48 + 3 needs bit 28 of word 0; its
  // second block row lies 2048 words on.
  Laid wide = Lay(Line(0, 0, "ab"), 15, OsdFontSize::kLarge, OsdLayout::kFullWidth, kOsdStreamSub);
  EXPECT_EQ(OsdAreaIndex(15, OsdLayout::kFullWidth), 435u);
  // 435 needs 9 bits, so its ninth bit goes to bit 28 of word 0 and its low byte to word 1.
  EXPECT_EQ(wide.result.words[0] >> 28 & 1, 1u);
  EXPECT_EQ(wide.result.words[1], (435u & 0xFF) << 24);
  EXPECT_EQ(wide.result.words[2], 1u << 28);
  // Two large characters give ((2 + 1) x 3) / 4 = 2 columns over 2 rows, so block[2] starts the
  // second row.
  ASSERT_EQ(wide.result.blockCount, 4u);
  EXPECT_EQ(wide.result.block[2].address, 4u * (435 * 16384 + 2048 + 8192));
  EXPECT_EQ(wide.result.block[2].page, (4u * (435 * 16384 + 2048 + 8192)) >> 19);
}

// The bytes of band b at offset o of a line of n columns.
std::vector<UCHAR> BandBytes(const std::vector<UCHAR>& bands, int n, int b, int o, int count) {
  // Each band holds 16 bytes per column, so band b begins 16 x n bytes after band b - 1.
  const UCHAR* at = bands.data() + b * 16 * n + o;
  return std::vector<UCHAR>(at, at + count);
}

std::vector<UCHAR> Glyph(const UCHAR* glyph, int from, int count) { return std::vector<UCHAR>(glyph + from, glyph + from + count); }

TEST(RenderGlyphs, TheLargeSizePutsEachCharactersBandsSideBySide) {
  // With 3 columns a band has 48 bytes. '7' takes 12, the double-byte character 24 and '4' 12,
  // which fills the band, so '5' has no room.
  const UCHAR text[] = {'7', 0xCB, 0xC4, '4', '5'};  // 7 四 4 5
  const int n = 3;
  std::vector<UCHAR> bands(4 * 16 * n, 0);
  RenderGlyphs(text, 5, OsdFontSize::kLarge, n, bands.data());
  for (int b = 0; b < 3; ++b) {
    // '5' would start the next band: it is left out.
    EXPECT_EQ(BandBytes(bands, n, b, 0, 12), Glyph(kLargeAsciiGlyphs[static_cast<unsigned char>('7')], 12 * b, 12));
    EXPECT_EQ(BandBytes(bands, n, b, 12, 24), Glyph(kLargeWideGlyphs[WideGlyphIndex(0xCB, 0xC4)], 24 * b, 24));
    EXPECT_EQ(BandBytes(bands, n, b, 36, 12), Glyph(kLargeAsciiGlyphs[static_cast<unsigned char>('4')], 12 * b, 12));
  }
  EXPECT_EQ(BandBytes(bands, n, 3, 0, 48), std::vector<UCHAR>(48, 0)) << "band 3 stays blank";
}

TEST(RenderGlyphs, SmallCharactersPairUpInTwelveBytes) {
  // In each 48-byte band, the pair of '1' and '2' takes bytes 0 to 11 and the double-byte
  // character 12 to 23. The lone '3' takes 24 to 31, the unknown pair leaves 32 to 43 blank, and 4
  // bytes are too few for '4'.
  const UCHAR text[] = {'1', '2', 0xB6, 0xFE, '3', 0xAA, 0xAA, '4'};  // 1 2 二 3 (unknown) 4
  const int n = 3;
  std::vector<UCHAR> bands(2 * 16 * n, 0);
  RenderGlyphs(text, 8, OsdFontSize::kSmall, n, bands.data());
  for (int b = 0; b < 2; ++b) {
    const UCHAR* one = kSmallAsciiGlyphs[static_cast<unsigned char>('1')] + 8 * b;
    const UCHAR* two = kSmallAsciiGlyphs[static_cast<unsigned char>('2')] + 8 * b;
    // '1' at 0 (even place), '2' at 8 (odd): 0-1 at 10, 2-3 at 4, 6-7 at 8.
    const std::vector<UCHAR> pair = {one[0], one[1], one[2], one[3], two[2], two[3],
                                     one[6], one[7], two[6], two[7], two[0], two[1]};
    EXPECT_EQ(BandBytes(bands, n, b, 0, 12), pair) << "band " << b;
    EXPECT_EQ(BandBytes(bands, n, b, 12, 12), Glyph(kSmallWideGlyphs[1], 12 * b, 12));
    // After the double-byte character a new run: '3' at an even place again.
    EXPECT_EQ(BandBytes(bands, n, b, 24, 8), Glyph(kSmallAsciiGlyphs[static_cast<unsigned char>('3')], 8 * b, 8));
    EXPECT_EQ(BandBytes(bands, n, b, 32, 12), std::vector<UCHAR>(12, 0)) << "no glyph: a blank as wide";
    EXPECT_EQ(BandBytes(bands, n, b, 44, 4), std::vector<UCHAR>(4, 0)) << "'4' does not fit";
  }
}

// 18 large characters give ((18 + 1) x 3) / 4 = 14 columns.
TEST(DateLineLayout, BlocksInterleaveTheBandsRowByRow) {
  Laid l = Lay(Line(0, 0, "20110217Thu 074935"), 0, OsdFontSize::kLarge, OsdLayout::kReduced, kOsdStreamMain);
  const int n = static_cast<int>(Columns(l.result));
  ASSERT_EQ(n, 14);
  for (int r = 0; r < 2; ++r) {
    for (int j = 0; j < n; ++j) {
      // Block j of row r is 32 bytes: column j's 16 bytes from band 2r, then its 16 bytes from
      // band 2r + 1.
      const UCHAR* block = l.blocks.data() + 32 * (r * n + j);
      EXPECT_EQ(std::vector<UCHAR>(block, block + 16), BandBytes(l.bands, n, 2 * r, 16 * j, 16));
      EXPECT_EQ(std::vector<UCHAR>(block + 16, block + 32), BandBytes(l.bands, n, 2 * r + 1, 16 * j, 16));
    }
  }
  // Large single-byte characters are 12 bytes wide in a band, so the second character, '0', starts
  // at offset 12.
  EXPECT_EQ(BandBytes(l.bands, n, 0, 12, 12), Glyph(kLargeAsciiGlyphs[static_cast<unsigned char>('0')], 0, 12));
}

}  // namespace
}  // namespace capdrv
