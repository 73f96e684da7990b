#include "rule_overlay.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "zorv_frame_walk.h"
#include "zorv_le.h"

namespace zorv::viewkit {

namespace {

constexpr int kPenWidth = 2;
constexpr plat::COLORREF kCyan = plat::RGB(0, 255, 255);
constexpr plat::COLORREF kRed = plat::RGB(255, 0, 0);
constexpr plat::COLORREF kWhite = plat::RGB(255, 255, 255);
constexpr size_t kMaskOffset = 4;  // the alarm mask in an event's data
constexpr size_t kMaskBits = 32;
// The number's rectangle, from the record's first point.
constexpr int32_t kNumberInset = 2;
constexpr int32_t kNumberExtent = 30;

constexpr size_t kRegionCountAt = offsetof(ZORV_RULE_BLOCK, geometry.regions.count);
constexpr size_t kRegionsAt = offsetof(ZORV_RULE_BLOCK, geometry.regions.region);
constexpr size_t kLineCountAt = offsetof(ZORV_RULE_BLOCK, geometry.lines.count);
constexpr size_t kLinesAt = offsetof(ZORV_RULE_BLOCK, geometry.lines.line);

struct Point {
  int32_t x, y;
};

Point LoadPoint(const uint8_t* p) {
  return {static_cast<int16_t>(LoadLE16(p)), static_cast<int16_t>(LoadLE16(p + 2))};
}

// The DC's drawing state for one overlay: both pens made and the DC's own
// pen kept, given back and the pens deleted at the end.
class OverlayPens {
 public:
  explicit OverlayPens(plat::HDC dc)
      : dc_(dc),
        cyan_(plat::CreatePen(plat::PS_SOLID, kPenWidth, kCyan)),
        red_(plat::CreatePen(plat::PS_SOLID, kPenWidth, kRed)),
        kept_(plat::SelectObject(dc, cyan_)) {}
  ~OverlayPens() {
    if (kept_ != nullptr) plat::SelectObject(dc_, kept_);
    plat::DeleteObject(cyan_);
    plat::DeleteObject(red_);
  }
  OverlayPens(const OverlayPens&) = delete;
  OverlayPens& operator=(const OverlayPens&) = delete;

  void Select(bool alarmed) { plat::SelectObject(dc_, alarmed ? red_ : cyan_); }

 private:
  plat::HDC dc_;
  plat::HPEN cyan_;
  plat::HPEN red_;
  plat::HGDIOBJ kept_;
};

// The mask has one bit per record for the first 32 records only.
bool Alarmed(uint32_t mask, size_t index) { return index < kMaskBits && ((mask >> index) & 1) != 0; }

void DrawNumber(plat::HDC dc, size_t index, Point at) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(index + 1));
  plat::RECT rect{at.x + kNumberInset, at.y + kNumberInset, at.x + kNumberExtent, at.y + kNumberExtent};
  plat::DrawTextA(dc, text, -1, &rect, plat::DT_VCENTER);
}

// Region record: s32 N, the first corner, then corners 1-15 (N of them used).
void DrawRegions(plat::HDC dc, const uint8_t* block, uint32_t mask, OverlayPens& pens) {
  const int32_t count = static_cast<int32_t>(LoadLE32(block + kRegionCountAt));
  const size_t regions = static_cast<size_t>(std::clamp<int32_t>(count, 0, ZORV_RULE_MAX_REGIONS));
  for (size_t i = 0; i < regions; ++i) {
    const uint8_t* record = block + kRegionsAt + i * sizeof(ZORV_RULE_REGION);
    const int32_t corners = static_cast<int32_t>(LoadLE32(record + offsetof(ZORV_RULE_REGION, corners)));
    if (corners <= 0) continue;  // an empty region keeps its number but is not drawn
    const size_t used = std::min<size_t>(static_cast<size_t>(corners), ZORV_RULE_MAX_CORNERS);
    pens.Select(Alarmed(mask, i));
    const Point first = LoadPoint(record + offsetof(ZORV_RULE_REGION, first));
    plat::MoveToEx(dc, first.x, first.y, nullptr);
    for (size_t k = 0; k < used; ++k) {
      const Point corner = LoadPoint(record + offsetof(ZORV_RULE_REGION, corner) + k * sizeof(ZORV_RULE_POINT));
      plat::LineTo(dc, corner.x, corner.y);
    }
    plat::LineTo(dc, first.x, first.y);
    DrawNumber(dc, i, first);
  }
}

// Line record: a spare i16, then the two ends.
void DrawLines(plat::HDC dc, const uint8_t* block, uint32_t mask, OverlayPens& pens) {
  const size_t lines = std::min<size_t>(LoadLE16(block + kLineCountAt), ZORV_RULE_MAX_LINES);
  for (size_t i = 0; i < lines; ++i) {
    const uint8_t* record = block + kLinesAt + i * sizeof(ZORV_RULE_LINE);
    const Point from = LoadPoint(record + offsetof(ZORV_RULE_LINE, from));
    const Point to = LoadPoint(record + offsetof(ZORV_RULE_LINE, to));
    pens.Select(Alarmed(mask, i));
    plat::MoveToEx(dc, from.x, from.y, nullptr);
    plat::LineTo(dc, to.x, to.y);
    DrawNumber(dc, i, from);
  }
}

}  // namespace

void DrawRuleOverlay(plat::HDC dc, const ZORV_RULE_BLOCK* rule, const ZORV_MV_INFO* motion) {
  if (rule == nullptr) return;
  plat::SetBkMode(dc, plat::TRANSPARENT);
  plat::SetTextColor(dc, kWhite);
  OverlayPens pens(dc);
  const uint32_t mask = motion != nullptr ? MvDataWord(*motion, kMaskOffset) : 0;
  const auto* block = reinterpret_cast<const uint8_t*>(rule);
  switch (block[offsetof(ZORV_RULE_BLOCK, kind)]) {
    case ZORV_RULE_REGIONS:
      DrawRegions(dc, block, mask, pens);
      break;
    case ZORV_RULE_LINES:
      DrawLines(dc, block, mask, pens);
      break;
    default:
      break;  // kinds the stream file library accepts but the player does not draw
  }
}

}  // namespace zorv::viewkit
