// The on-screen display in the streams themselves: a flat grey channel is
// encoded by the card model with the windows the driver uploaded (the date
// line set by the client's SET_OSD requests), read
// through WAIT_STREAM and decoded by libavcodec, on virtual time whose wall
// clock reads 2011-02-17 07:49:33 UTC (a Thursday) at its start.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "capture_road.h"
#include "driver/control/control_codes.h"
#include "driver/control/request_records.h"
#include "osd_fixture.h"
#include "platform/display/bitmap_font.h"

namespace capdrv::testing {
namespace {

constexpr int kMainWidth = 704;
constexpr int kMainLines = 576;
constexpr USHORT kLineX = 32;
constexpr USHORT kLineY = 48;
// Lossy coding leaves the text's edges a little off white and grey.
constexpr int kTolerance = 63;
const std::vector<UCHAR> kDefaultTemplate = {1, 4, 5, 6, 8, 10, 11};

// One decoded picture of a stream, with the time of its unit.
struct Shown {
  ULONG ms;
  h264test::I420 picture;
};

// Where the fonts put a line, from the cells of its characters: the small
// size gives ASCII characters six columns each, two to twelve pixels (one
// without a partner keeps eight), a double-byte character twelve; the large
// size twelve and twenty-four. ASCII glyphs are drawn from the platform font
// the driver's fonts are made of (small: each line twice, from the cell's
// second line; large: 2 x 3, from its second line and column); the
// double-byte glyphs from the font's own cells, whose band byte i holds pixel
// column i ^ 2.
std::vector<bool> LineMask(const std::string& text, bool large, int x, int y, int width, int height) {
  std::vector<bool> mask(static_cast<size_t>(width) * height, false);
  auto set = [&](int px, int py) {
    if (px >= 0 && py >= 0 && px < width && py < height) mask[static_cast<size_t>(py) * width + px] = true;
  };
  int run = 0;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<UCHAR>(text[i]);
    if (c >= 0x80) {
      const int glyph = WideGlyphIndex(c, static_cast<UCHAR>(text[i + 1]));
      const int cell = large ? kLargeWideBand : kSmallWideBand;
      const int bands = large ? kLargeBands : kSmallBands;
      const UCHAR* g = large ? kLargeWideGlyphs[glyph] : kSmallWideGlyphs[glyph];
      for (int line = 0; line < 8 * bands; ++line) {
        for (int column = 0; column < cell; ++column) {
          if (g[(line / 8) * cell + (column ^ 2)] >> (line % 8) & 1) set(x + column, y + line);
        }
      }
      x += cell;
      i += 2;
      run = 0;
      continue;
    }
    const uint8_t* rows = plat::GlyphRows(static_cast<char>(c));
    for (int r = 0; r < plat::kGlyphRows; ++r) {
      for (int column = 0; column < plat::kGlyphColumns; ++column) {
        if (!(rows[r] & (0x10 >> column))) continue;
        if (large) {
          for (int dy = 0; dy < 3; ++dy) {
            for (int dx = 0; dx < 2; ++dx) set(x + 1 + 2 * column + dx, y + 1 + 3 * r + dy);
          }
        } else {
          for (int dy = 0; dy < 2; ++dy) set(x + column, y + 1 + 2 * r + dy);
        }
      }
    }
    ++i;
    const bool partnered = i < text.size() && static_cast<UCHAR>(text[i]) < 0x80;
    x += large ? 12 : (run % 2 == 1 || partnered ? 6 : 8);
    ++run;
  }
  return mask;
}

class OsdStream : public CaptureRoad {
 protected:
  OsdStream() : CaptureRoad(plat::clock::UnixSecondsToSystemTime(kThursdayMorning - 2)) {}
  static void SetUpTestSuite() { UseUtcZone(); }
  void SetUp() override {
    CaptureRoad::SetUp();
    auto grey = std::make_shared<cardmodel::InputPicture>(cardmodel::kInputWidth, kMainLines);
    std::fill(grey->data.begin(), grey->data.end(), kGrey);
    Model().FeedPicture(0, grey);
  }
  // SET_OSD through the client's handle: command (0 switch, 2 date line; + 3
  // for the sub stream), channel 0, the switch's value or the line at (x, y)
  // with its codes (0x9000 + n - 1 for field n, characters as they are).
  NTSTATUS SetOsd(ULONG command, ULONG value, USHORT x = 0, USHORT y = 0, const std::vector<USHORT>& codes = {}) {
    std::vector<uint8_t> request(sizeof(ZORV_OSD_REQUEST));
    zorv::StoreLE32(request.data() + offsetof(ZORV_OSD_REQUEST, Command), command);
    zorv::StoreLE32(request.data() + offsetof(ZORV_OSD_REQUEST, Value), value);
    uint8_t* data = request.data() + offsetof(ZORV_OSD_REQUEST, Data);
    zorv::StoreLE16(data, x);
    zorv::StoreLE16(data + 2, y);
    for (size_t i = 0; i < codes.size(); ++i) zorv::StoreLE16(data + 4 + 2 * i, codes[i]);
    ULONG bytes = 0;
    return card_->handle->Control(IOCTL_ZORV_SET_OSD, request.data(), static_cast<ULONG>(request.size()), nullptr, 0,
                                  &bytes);
  }
  static StreamSetting Setting(ULONG resolution) {
    StreamSetting s;
    s.resolution = resolution;
    s.qpI = s.qpP = 12;
    return s;
  }
  // Every picture of channel 0's main (0) and sub (1) stream until ms, decoded.
  struct Streams {
    std::vector<Shown> main, sub;
  };
  Streams Decode(ULONG ms) {
    Streams shown;
    ReadUntil(ms, [&](const StreamUnit& u) {
      if (u.record.Channel != 0) return;
      const int s = u.Stream() == kStreamFieldSub ? 1 : 0;
      pending_[s].insert(pending_[s].end(), u.bytes.begin(), u.bytes.end());
      if (!u.IsSlice()) return;
      ASSERT_TRUE(decoder_[s].Decode(pending_[s]));
      pending_[s].clear();
      for (h264test::I420& p : decoder_[s].TakePictures()) {
        (s ? shown.sub : shown.main).push_back({u.record.Milliseconds, std::move(p)});
      }
    });
    return shown;
  }
  // The seconds 30-39 of 07:49 whose line the picture shows exactly; -1 for
  // a picture without a line, -2 for one that shows neither.
  static int SecondShown(const h264test::I420& p) {
    const std::vector<bool> none(static_cast<size_t>(kMainWidth) * kMainLines, false);
    if (WrongPixels(p.planes[0].data(), none, kTolerance) == 0) return -1;
    for (int s = 30; s < 40; ++s) {
      const std::string text = "20110217Thu 0749" + std::to_string(s);
      if (WrongPixels(p.planes[0].data(), LargeLineMask(text, kLineX, kLineY, kMainWidth, kMainLines), kTolerance) ==
          0) {
        return s;
      }
    }
    return -2;
  }

  std::vector<uint8_t> pending_[2];
  h264test::AvDecoder decoder_[2];
};

TEST_F(OsdStream, TheMainStreamShowsTheLineOfEachSecondAndLosesItOnceSwitchedOff) {
  // Year, month, day, weekday, hour, minute, second.
  const std::vector<USHORT> fields = {0x9000, 0x9003, 0x9004, 0x9005, 0x9007, 0x9009, 0x900A};
  ASSERT_EQ(SetOsd(0, 1), STATUS_SUCCESS);
  ASSERT_EQ(SetOsd(2, 0, kLineX, kLineY, fields), STATUS_SUCCESS);
  zorv::test::EnableMainStream(ext_, 0, Setting(6));
  std::vector<int> seconds;
  for (const Shown& s : Decode(4000).main) {
    ASSERT_EQ(s.picture.width, kMainWidth);
    const int second = SecondShown(s.picture);
    ASSERT_NE(second, -2) << "at " << s.ms << " ms the picture is neither grey nor a whole line";
    if (seconds.empty() || seconds.back() != second) seconds.push_back(second);
  }
  // Grey until the driver's first new second, then one line a second.
  ASSERT_GE(seconds.size(), 4u);
  EXPECT_EQ(seconds[0], -1);
  for (size_t i = 2; i < seconds.size(); ++i) EXPECT_EQ(seconds[i], seconds[i - 1] + 1);
  EXPECT_NE(std::find(seconds.begin(), seconds.end(), 35), seconds.end());
  EXPECT_NE(std::find(seconds.begin(), seconds.end(), 36), seconds.end());

  ASSERT_EQ(SetOsd(0, 0), STATUS_SUCCESS);
  const ULONG off = GetMilliseconds();
  // At the next second's encode the line goes; the picture after it is grey.
  const ULONG gone = (off / 1000 + 1) * 1000 + 2 * 40;
  int greyAfter = 0;
  for (const Shown& s : Decode(off + 2500).main) {
    const int second = SecondShown(s.picture);
    EXPECT_NE(second, -2) << s.ms;
    if (s.ms >= gone) {
      EXPECT_EQ(second, -1) << "at " << s.ms << " ms, switched off at " << off;
      ++greyAfter;
    }
  }
  EXPECT_GT(greyAfter, 25);
}

TEST_F(OsdStream, TheSubStreamDrawsItsOwnLineAndABitmapWindowShowsItsBlock) {
  // The sub stream's line in the small size at (16, 32): 18 characters in
  // ((18 + 7) / 8) x 3 = 9 columns of one block row.
  SwitchOsdLine(ext_, 0, kOsdSub, 1);
  SetOsdLine(ext_, 0, kOsdSub, 16, 32, kDefaultTemplate);
  // Window 1 of the main stream: one block at (320, 320), vertical stripes
  // of 1, 2, 3 ... pixels from the top in its two bands.
  constexpr ULONG kArea = 200;
  constexpr ULONG kBlockAddress = 4 * (kArea * 16384);
  UCHAR block[32];
  for (int i = 0; i < 32; ++i) block[i] = static_cast<UCHAR>((1u << (i % 8 + 1)) - 1);
  {
    KIRQL old;
    KeAcquireSpinLock(&ext_->EncoderLock, &old);
    OsdWindowRecord& w = ext_->Osd[kOsdMain].Window[0][1];
    w.Format = 0;
    w.DescriptorAddress = 0x47F000 + 12;
    w.DescriptorPage = w.DescriptorAddress >> 19;
    w.Descriptor[0] = 1u << 31 | (kArea >> 8) << 28 | 20u << 7 | 20u;
    w.Descriptor[1] = (kArea & 0xFF) << 24;
    w.Descriptor[2] = 0;
    w.Targets[0] = {kBlockAddress, kBlockAddress >> 19};
    std::memcpy(w.Data, block, sizeof block);
    w.DataLength = sizeof block;
    ext_->Osd[kOsdMain].ChangeMask[0] |= 1u << 1;
    KeReleaseSpinLock(&ext_->EncoderLock, old);
  }
  zorv::test::EnableMainStream(ext_, 0, Setting(6));
  zorv::test::EnableSubStream(ext_, 0, Setting(3));

  const Streams shown = Decode(2500);
  const std::vector<Shown>& main = shown.main;
  ASSERT_GT(main.size(), 25u);
  // From the second picture on (the first was coded before the upload).
  std::vector<bool> mask(static_cast<size_t>(kMainWidth) * kMainLines, false);
  for (int column = 0; column < 16; ++column) {
    for (int line = 0; line < 16; ++line) {
      mask[static_cast<size_t>(320 + line) * kMainWidth + 320 + column] =
          block[16 * (line / 8) + (column ^ 2)] >> (line % 8) & 1;
    }
  }
  for (size_t i = 1; i < main.size(); ++i) {
    EXPECT_EQ(WrongPixels(main[i].picture.planes[0].data(), mask, kTolerance), 0) << "at " << main[i].ms << " ms";
  }

  const std::vector<Shown>& sub = shown.sub;
  ASSERT_GT(sub.size(), 10u);
  int withLine = 0;
  for (const Shown& s : sub) {
    ASSERT_EQ(s.picture.width, 352);
    int inside = 0, outside = 0;
    for (int y = 0; y < s.picture.height; ++y) {
      for (int x = 0; x < s.picture.width; ++x) {
        if (s.picture.planes[0][static_cast<size_t>(y) * s.picture.width + x] < kGrey + kTolerance) continue;
        (x >= 16 && x < 16 + 9 * 16 && y >= 32 && y < 48 ? inside : outside)++;
      }
    }
    EXPECT_EQ(outside, 0) << "at " << s.ms << " ms";
    withLine += inside > 100;
  }
  EXPECT_GT(withLine, 5) << "the line shows from the driver's first new second on";
}

// Both sizes of the line as the streams show it, its ASCII characters and
// its double-byte ones: the main stream at resolution code 6 (large), the
// sub stream at code 3 (small), each picture with a line shows it whole.
TEST_F(OsdStream, EachSizeOfTheLineShowsItsCharactersWhole) {
  // 2011-02-17 星期四 07:49:ss: year, month, day, Chinese weekday and blank,
  // hour, minute, second.
  const std::vector<UCHAR> tmpl = {1, '-', 4, '-', 5, ' ', 7, 8, ':', 10, ':', 11};
  for (ULONG stream : {kOsdMain, kOsdSub}) {
    SwitchOsdLine(ext_, 0, stream, 1);
    SetOsdLine(ext_, 0, stream, kLineX, kLineY, tmpl);
  }
  zorv::test::EnableMainStream(ext_, 0, Setting(6));
  zorv::test::EnableSubStream(ext_, 0, Setting(3));
  const Streams shown = Decode(3500);
  struct Size {
    const char* name;
    const std::vector<Shown>* pictures;
    bool large;
    int width, height;
  };
  for (const Size& size : {Size{"large", &shown.main, true, kMainWidth, kMainLines},
                           Size{"small", &shown.sub, false, 352, 288}}) {
    SCOPED_TRACE(size.name);
    const std::vector<bool> none(static_cast<size_t>(size.width) * size.height, false);
    int whole = 0;
    for (const Shown& s : *size.pictures) {
      ASSERT_EQ(s.picture.width, size.width);
      const uint8_t* luma = s.picture.planes[0].data();
      if (WrongPixels(luma, none, kTolerance) == 0) continue;  // before the first line
      bool matched = false;
      for (int second = 30; second < 40 && !matched; ++second) {
        const std::string text = "2011-02-17 \xD0\xC7\xC6\xDA\xCB\xC4 07:49:" + std::to_string(second);
        matched = WrongPixels(luma, LineMask(text, size.large, kLineX, kLineY, size.width, size.height),
                              kTolerance) == 0;
      }
      EXPECT_TRUE(matched) << "at " << s.ms << " ms the line is not the text's";
      whole += matched;
    }
    EXPECT_GT(whole, 10);
  }
}

}  // namespace
}  // namespace capdrv::testing
