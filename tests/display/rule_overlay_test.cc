// The rule overlay drawn on a display-format surface, compared pixel by pixel
// with the outlines, colours and numbers it must give; then through
// VideoRender::ShowFrame, into the picture in draw mode 1 and onto the window
// otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "display/display_fixture.h"
#include "platform/display/gdi.h"
#include "rule_overlay.h"
#include "video_render.h"
#include "zorv_le.h"
#include "zorv_rule_block.h"

namespace zorv::test {
namespace {

using plat::HWND;
using plat::RECT;

constexpr int32_t kWidth = 200;
constexpr int32_t kHeight = 160;
constexpr uint32_t kBackground = 0x404040;  // 0x00RRGGBB, as the surface holds it
constexpr uint32_t kCyan = 0x00FFFF;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kWhite = 0xFFFFFF;

struct Point {
  int32_t x, y;
};

// A rule block built byte by byte at the field offsets, in a buffer of
// exactly the block's size, so that a read past it is caught.
class RuleBlock {
 public:
  explicit RuleBlock(uint8_t kind) { Kind(kind); }
  RuleBlock& Kind(uint8_t kind) {
    bytes_[offsetof(ZORV_RULE_BLOCK, kind)] = kind;
    return *this;
  }
  RuleBlock& RegionCount(int32_t n) {
    StoreLE32(bytes_.data() + offsetof(ZORV_RULE_BLOCK, geometry.regions.count), static_cast<uint32_t>(n));
    return *this;
  }
  // corners: the first corner, then corners 1 to N; n overrides N.
  RuleBlock& Region(size_t index, const std::vector<Point>& corners, int32_t n) {
    uint8_t* r = bytes_.data() + offsetof(ZORV_RULE_BLOCK, geometry.regions.region) + index * sizeof(ZORV_RULE_REGION);
    StoreLE32(r, static_cast<uint32_t>(n));
    for (size_t k = 0; k < corners.size(); ++k) StorePoint(r + 4 + 4 * k, corners[k]);
    return *this;
  }
  RuleBlock& LineCount(uint16_t n) {
    StoreLE16(bytes_.data() + offsetof(ZORV_RULE_BLOCK, geometry.lines.count), n);
    return *this;
  }
  RuleBlock& Line(size_t index, Point from, Point to) {
    uint8_t* r = bytes_.data() + offsetof(ZORV_RULE_BLOCK, geometry.lines.line) + index * sizeof(ZORV_RULE_LINE);
    StoreLE16(r, 0x5A5A);  // the spare field, not read
    StorePoint(r + 2, from);
    StorePoint(r + 6, to);
    return *this;
  }
  const ZORV_RULE_BLOCK* Get() const { return reinterpret_cast<const ZORV_RULE_BLOCK*>(bytes_.data()); }

 private:
  static void StorePoint(uint8_t* p, Point at) {
    StoreLE16(p, static_cast<uint16_t>(at.x));
    StoreLE16(p + 2, static_cast<uint16_t>(at.y));
  }
  std::vector<uint8_t> bytes_ = std::vector<uint8_t>(ZORV_RULE_BLOCK_SIZE);
};

// An event's data: 4 bytes, then the alarm mask; `length` cuts it short.
class Motion {
 public:
  explicit Motion(uint32_t mask, uint32_t length = 8) : length_(length) { StoreLE32(data_ + 4, mask); }
  const ZORV_MV_INFO* Info() {
    info_ = {0, 0x61, length_, length_ ? data_ : nullptr};
    return &info_;
  }

 private:
  uint8_t data_[8] = {};
  uint32_t length_;
  ZORV_MV_INFO info_{};
};

std::vector<Point> Rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

// What the overlay must leave: the background, outlines in their pen colour,
// and white number glyphs.
class Picture {
 public:
  Picture() : pixels_(size_t{kWidth} * kHeight, kBackground) {}

  // An axis-aligned polyline through the points, closed back to the first
  // when asked. Each step of a line is a 2 x 2 square whose lower-right pixel
  // is the point; a line's end point is left out.
  void Outline(std::vector<Point> points, uint32_t colour, bool closed) {
    if (closed) points.push_back(points.front());
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      const Point a = points[i], b = points[i + 1];
      ASSERT_TRUE(a.x == b.x || a.y == b.y) << "the model draws axis-aligned lines only";
      const int32_t dx = b.x > a.x ? 1 : b.x < a.x ? -1 : 0, dy = b.y > a.y ? 1 : b.y < a.y ? -1 : 0;
      for (Point p = a; p.x != b.x || p.y != b.y; p.x += dx, p.y += dy) {
        for (int32_t y = p.y - 1; y <= p.y; ++y) {
          for (int32_t x = p.x - 1; x <= p.x; ++x) Set(x, y, colour);
        }
      }
    }
  }
  // The number's glyphs, as the display layer's font writes them in the
  // rectangle from (x + 2, y + 2) to (x + 30, y + 30).
  void Number(int n, Point at, const std::vector<uint32_t>& glyphs) {
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        if (glyphs[size_t(y) * kWidth + x] != kWhite) continue;
        EXPECT_TRUE(x >= at.x + 2 && x < at.x + 30 && y >= at.y + 2 && y < at.y + 30) << n << " at " << x << "," << y;
        Set(x, y, kWhite);
      }
    }
  }
  const std::vector<uint32_t>& Pixels() const { return pixels_; }

 private:
  void Set(int32_t x, int32_t y, uint32_t colour) {
    if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) pixels_[size_t(y) * kWidth + x] = colour;
  }
  std::vector<uint32_t> pixels_;
};

class RuleOverlay : public HeadlessDisplay {
 protected:
  void SetUp() override {
    HeadlessDisplay::SetUp();
    void* object = nullptr;
    ASSERT_EQ(plat::DirectDrawCreateEx(nullptr, &object, plat::IID_IDirectDraw7, nullptr), plat::DD_OK);
    dd_ = static_cast<plat::IDirectDraw7*>(object);
    ASSERT_EQ(dd_->SetCooperativeLevel(nullptr, plat::DDSCL_NORMAL), plat::DD_OK);
  }
  void TearDown() override {
    if (dd_) dd_->Release();
    HeadlessDisplay::TearDown();
  }

  // A display-format surface filled with `fill`, drawn on through its DC,
  // read back as 0x00RRGGBB rows.
  template <class Drawing>
  std::vector<uint32_t> DrawOnSurface(uint32_t fill, Drawing&& draw) {
    plat::DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = plat::DDSD_CAPS | plat::DDSD_WIDTH | plat::DDSD_HEIGHT;
    d.dwWidth = kWidth;
    d.dwHeight = kHeight;
    d.ddsCaps.dwCaps = plat::DDSCAPS_OFFSCREENPLAIN | plat::DDSCAPS_SYSTEMMEMORY;
    plat::IDirectDrawSurface7* s = nullptr;
    if (dd_->CreateSurface(&d, &s, nullptr) != plat::DD_OK) {
      ADD_FAILURE() << "no surface";
      return {};
    }
    plat::DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = fill;
    EXPECT_EQ(s->Blt(nullptr, nullptr, nullptr, plat::DDBLT_COLORFILL | plat::DDBLT_WAIT, &fx), plat::DD_OK);
    plat::HDC dc = nullptr;
    EXPECT_EQ(s->GetDC(&dc), plat::DD_OK);
    draw(dc);
    EXPECT_EQ(s->ReleaseDC(dc), plat::DD_OK);
    std::vector<uint32_t> out(size_t{kWidth} * kHeight);
    plat::DDSURFACEDESC2 locked{};
    locked.dwSize = sizeof locked;
    EXPECT_EQ(s->Lock(nullptr, &locked, plat::DDLOCK_WAIT, nullptr), plat::DD_OK);
    for (int32_t y = 0; y < kHeight; ++y) {
      std::memcpy(out.data() + size_t(y) * kWidth, static_cast<uint8_t*>(locked.lpSurface) + int64_t{y} * locked.lPitch,
                  size_t{kWidth} * 4);
    }
    s->Unlock(nullptr);
    s->Release();
    return out;
  }

  std::vector<uint32_t> Overlay(const ZORV_RULE_BLOCK* rule, const ZORV_MV_INFO* motion) {
    return DrawOnSurface(kBackground, [&](plat::HDC dc) { zorv::viewkit::DrawRuleOverlay(dc, rule, motion); });
  }

  // The number's glyphs alone, white on black, from the layer's own text drawing.
  std::vector<uint32_t> Glyphs(int n, Point at) {
    return DrawOnSurface(0, [&](plat::HDC dc) {
      char text[16];
      std::snprintf(text, sizeof text, "%d", n);
      RECT r{at.x + 2, at.y + 2, at.x + 30, at.y + 30};
      plat::SetBkMode(dc, plat::TRANSPARENT);
      plat::SetTextColor(dc, plat::RGB(255, 255, 255));
      plat::DrawTextA(dc, text, -1, &r, plat::DT_VCENTER);
    });
  }

  void ExpectNumber(Picture& want, int n, Point at) { want.Number(n, at, Glyphs(n, at)); }

  // The first pixel where the two differ, or "" when they are alike.
  static std::string FirstDifference(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want) {
    if (got.size() != want.size()) return "sizes differ";
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] == want[i]) continue;
      char text[96];
      std::snprintf(text, sizeof text, "(%zu, %zu): got %06X, want %06X", i % kWidth, i / kWidth, got[i], want[i]);
      return text;
    }
    return "";
  }

  plat::IDirectDraw7* dd_ = nullptr;
};

// Four regions, the second empty (with corners that must not show), bit 2 of
// the mask for the third; bit 1, the empty region's, draws nothing.
RuleBlock FourRegions() {
  RuleBlock b(ZORV_RULE_REGIONS);
  b.RegionCount(4)
      .Region(0, Rect(10, 10, 50, 40), 3)
      .Region(1, Rect(100, 100, 150, 150), 0)
      .Region(2, Rect(70, 10, 110, 40), 3)
      .Region(3, Rect(130, 10, 180, 40), 3);
  return b;
}

TEST_F(RuleOverlay, RegionsAreOutlinedAndNumberedByRecordAndTheAlarmBitDrawsRed) {
  const RuleBlock block = FourRegions();
  struct Case {
    const char* name;
    Motion motion;
    bool regionThreeRed;
  };
  Case cases[] = {
      {"bits 1 and 2", Motion(1u << 2 | 1u << 1), true},
      {"data cut after bit 2's byte", Motion(1u << 2, 5), true},
      {"no alarm", Motion(0), false},
      {"no data", Motion(0xFFFFFFFF, 0), false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture want;
    want.Outline(Rect(10, 10, 50, 40), kCyan, true);
    want.Outline(Rect(70, 10, 110, 40), c.regionThreeRed ? kRed : kCyan, true);
    want.Outline(Rect(130, 10, 180, 40), kCyan, true);
    ExpectNumber(want, 1, {10, 10});
    ExpectNumber(want, 3, {70, 10});
    ExpectNumber(want, 4, {130, 10});
    const std::vector<uint32_t> got = Overlay(block.Get(), c.motion.Info());
    EXPECT_EQ(FirstDifference(got, want.Pixels()), "");
    // "1": the stem is column 2 of its glyph, rows 1 to 7 of the cell; the
    // background shows through around it.
    EXPECT_EQ(got[size_t(10 + 2 + 1 + 3) * kWidth + 10 + 2 + 2], kWhite);
    EXPECT_EQ(got[size_t(10 + 2 + 1 + 3) * kWidth + 10 + 2], kBackground);
  }
}

TEST_F(RuleOverlay, PolygonsRunThroughTheirCornersAndBack) {
  // Sixteen corners, a staircase; N above 15 takes the 15 the record holds.
  const std::vector<Point> stairs = {{10, 10},  {25, 10},  {25, 20},  {40, 20}, {40, 30}, {55, 30},
                                     {55, 40},  {70, 40},  {70, 50},  {85, 50}, {85, 60}, {100, 60},
                                     {100, 70}, {115, 70}, {115, 80}, {10, 80}};
  struct Case {
    const char* name;
    std::vector<Point> corners;  // the first, then corners 1 to 15 at most
    int32_t n;
  };
  const Case cases[] = {
      {"N = 1 is one line there and back", {{20, 120}, {120, 120}}, 1},
      {"N = 15", stairs, 15},
      {"N = 100 as 15", stairs, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuleBlock block(ZORV_RULE_REGIONS);
    block.RegionCount(1).Region(0, c.corners, c.n);
    Picture want;
    want.Outline(c.corners, kCyan, true);
    ExpectNumber(want, 1, c.corners.front());
    EXPECT_EQ(FirstDifference(Overlay(block.Get(), Motion(0).Info()), want.Pixels()), "");
  }
}

TEST_F(RuleOverlay, LinesAreNumberedAndOnlyTheFirstThirtyTwoHaveAlarmBits) {
  // 34 lines in rows of five; bits 0, 1 and 31 are set. Lines 33 and 34
  // (records 32 and 33) have no bit of their own and stay cyan.
  RuleBlock block(ZORV_RULE_LINES);
  block.LineCount(34);
  const uint32_t mask = 1u << 0 | 1u << 1 | 1u << 31;
  Picture want;
  for (size_t i = 0; i < 34; ++i) {
    const Point from{8 + int32_t(i % 5) * 38, 8 + int32_t(i / 5) * 20};
    const Point to{from.x + 20, from.y};
    block.Line(i, from, to);
    want.Outline({from, to}, i < 32 && (mask >> i & 1) ? kRed : kCyan, false);
    ExpectNumber(want, int(i + 1), from);
  }
  EXPECT_EQ(FirstDifference(Overlay(block.Get(), Motion(mask).Info()), want.Pixels()), "");
}

TEST_F(RuleOverlay, CountsBeyondTheBlocksRoomDrawWhatTheBlockHolds) {
  {
    SCOPED_TRACE("region count 1000: the 30 records");
    RuleBlock block(ZORV_RULE_REGIONS);
    block.RegionCount(1000);
    Picture want;
    for (size_t i = 0; i < 30; ++i) {
      const int32_t x = 4 + int32_t(i % 6) * 32, y = 4 + int32_t(i / 6) * 30;
      block.Region(i, Rect(x, y, x + 26, y + 24), 3);
      want.Outline(Rect(x, y, x + 26, y + 24), kCyan, true);
      ExpectNumber(want, int(i + 1), {x, y});
    }
    EXPECT_EQ(FirstDifference(Overlay(block.Get(), Motion(0).Info()), want.Pixels()), "");
  }
  {
    SCOPED_TRACE("line count 65535: the 204 records");
    RuleBlock block(ZORV_RULE_LINES);
    block.LineCount(0xFFFF);
    for (size_t i = 0; i < 203; ++i) block.Line(i, {-100, -100}, {-100, -100});  // numbers off the surface
    block.Line(203, {20, 100}, {120, 100});
    Picture want;
    want.Outline({{20, 100}, {120, 100}}, kCyan, false);
    ExpectNumber(want, 204, {20, 100});
    EXPECT_EQ(FirstDifference(Overlay(block.Get(), Motion(0).Info()), want.Pixels()), "");
  }
}

TEST_F(RuleOverlay, OtherKindsEmptyGeometryAndNoBlockDrawNothing) {
  // The block before any rule frame is all zero; kind 0 draws nothing even
  // with geometry in it.
  RuleBlock kind0 = FourRegions();
  kind0.Kind(0);
  RuleBlock kind3 = FourRegions();
  kind3.Kind(3);
  RuleBlock noLines(ZORV_RULE_LINES);
  RuleBlock negativeCorners(ZORV_RULE_REGIONS);
  negativeCorners.RegionCount(1).Region(0, Rect(10, 10, 50, 40), -1);
  RuleBlock negativeCount = FourRegions();
  negativeCount.RegionCount(-4);
  struct Case {
    const char* name;
    const ZORV_RULE_BLOCK* rule;
  };
  const Case cases[] = {{"kind 0", kind0.Get()},         {"kind 3", kind3.Get()},
                        {"no lines", noLines.Get()},     {"N below 0", negativeCorners.Get()},
                        {"count below 0", negativeCount.Get()}, {"no block", nullptr}};
  Motion alarm(0xFFFFFFFF);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FirstDifference(Overlay(c.rule, alarm.Info()), Picture().Pixels()), "");
  }
}

TEST_F(RuleOverlay, TheDcKeepsTransparentWhiteTextAndGetsItsPenBack) {
  const RuleBlock block = FourRegions();
  Motion motion(0);
  DrawOnSurface(kBackground, [&](plat::HDC dc) {
    zorv::viewkit::DrawRuleOverlay(dc, block.Get(), motion.Info());
    EXPECT_EQ(plat::SetBkMode(dc, plat::OPAQUE), plat::TRANSPARENT);
    EXPECT_EQ(plat::SetTextColor(dc, 0), plat::RGB(255, 255, 255));
    EXPECT_EQ(plat::SelectObject(dc, plat::GetStockObject(plat::WHITE_PEN)), plat::GetStockObject(plat::BLACK_PEN));
  });
}

// Through ShowFrame: a 64 x 32 picture in a window twice its size.
class RulesOnShownPictures : public HeadlessDisplay {};

TEST_F(RulesOnShownPictures, AreStretchedWithThePictureInDrawMode1AndDrawnInWindowPixelsOtherwise) {
  const uint32_t w = 64, h = 32;
  const std::vector<uint8_t> picture = TestPicture(w, h, 3);
  RuleBlock block(ZORV_RULE_REGIONS);
  block.RegionCount(1).Region(0, Rect(10, 8, 40, 24), 3);
  Motion motion(1);  // region 1 alarmed: red
  // The outline's top edge covers picture rows 7 and 8 from column 9 to 40;
  // its right edge columns 39 and 40.
  struct Case {
    const char* name;
    uint32_t drawMode;
    bool withMotion;
    bool unstretched, stretched;  // red at window (20, 7), at window (50, 15)
  };
  const Case cases[] = {
      {"draw mode 2", 2, true, true, false},
      {"draw mode 1", 1, true, false, true},
      {"draw mode 0", 0, true, true, false},
      {"no motion information", 2, false, false, false},
      {"no motion information, draw mode 1", 1, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND window = Window(200, 200, 2 * w, 2 * h);
    VideoRender render;
    render.SetDrawMode(c.drawMode);
    ASSERT_GE(render.Open(window, w, h), 0);
    ASSERT_EQ(render.ShowFrame(picture.data(), w, h, nullptr, block.Get(), c.withMotion ? motion.Info() : nullptr), 1);
    const RECT client = ClientOnScreen(window);
    EXPECT_EQ(plat::ReadScreenPixel(client.left + 20, client.top + 7) == kRed, c.unstretched);
    EXPECT_EQ(plat::ReadScreenPixel(client.left + 50, client.top + 15) == kRed, c.stretched);
    // Stretched twice, the edge is four window rows deep: 14 to 17.
    EXPECT_EQ(plat::ReadScreenPixel(client.left + 50, client.top + 17) == kRed, c.stretched);
    EXPECT_NE(plat::ReadScreenPixel(client.left + 50, client.top + 18), kRed);
  }
}

}  // namespace
}  // namespace zorv::test
