/*
 * Draws fills, lines and bitmap-font text into 32-bit pixel memory described by Canvas values.
 * ScreenCanvases makes one canvas for each monitor framebuffer that a screen region overlaps; the
 * drawing functions take DC coordinates, add each canvas's origin to reach memory coordinates and
 * clip to that canvas's clip. DrawDcLine stamps one square per step through FillDcRect, which
 * draws into every canvas, while DrawDcText sets single pixels through DcPixel, which writes only
 * into the first canvas that holds the point.
 */
#include "platform/display/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/display/bitmap_font.h"
#include "platform/display/gdi.h"

namespace plat {

std::vector<Canvas> ScreenCanvases(World& w, const RECT& region, int32_t originX, int32_t originY) {
  std::vector<Canvas> canvases;
  for (MonitorState& m : w.monitors) {
    RECT part;
    // A monitor the region misses, or one without a framebuffer, gives no canvas.
    if (!IntersectRect(region, m.config.rect, &part)) continue;
    Framebuffer* fb = FramebufferOf(m);
    if (fb == nullptr) continue;
    // The clip becomes monitor-local, and the origin is shifted by the monitor's corner in 64
    // bits; a monitor at x 1920 with originX 2000 gives a canvas originX of 80.
    canvases.push_back({fb->memory.get(), fb->pitch, OffsetRect(part, -m.config.rect.left, -m.config.rect.top),
                        static_cast<int32_t>(int64_t{originX} - m.config.rect.left),
                        static_cast<int32_t>(int64_t{originY} - m.config.rect.top)});
  }
  return canvases;
}

namespace {

// The part of a DC rectangle that lies in the canvas's clip, in memory coordinates.
bool CanvasPart(const Canvas& c, const RECT& dc, RECT* out) {
  const RECT moved = OffsetRect(dc, c.originX, c.originY);
  return IntersectRect(moved, c.clip, out);
}

void FillOnCanvas(const Canvas& c, const RECT& dc, uint32_t colour) {
  RECT part;
  if (!CanvasPart(c, dc, &part)) return;
  for (int32_t y = part.top; y < part.bottom; ++y) {
    // The row offset is computed in 64 bits, so y * pitch cannot overflow int.
    uint32_t* row = reinterpret_cast<uint32_t*>(c.base + int64_t{y} * c.pitch);
    std::fill(row + part.left, row + part.right, colour);
  }
}

// A width x width square around the point: width 3 at (10, 10) gives {9, 9, 12, 12}, and width 4
// gives {8, 8, 12, 12}. Clamping to half the int32 range keeps the corners far from the int32
// limits.
RECT Square(int64_t x, int64_t y, int32_t width) {
  const int64_t left = x - width / 2;
  auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
  return {clamp(left), clamp(y - width / 2), clamp(left + width), clamp(y - width / 2 + width)};
}

// The bounding box of every canvas's clip in DC coordinates, grown by `margin`.
bool DcBounds(const std::vector<Canvas>& canvases, int32_t margin, double* x0, double* y0, double* x1, double* y1) {
  bool any = false;
  for (const Canvas& c : canvases) {
    // Clip edges go back to DC coordinates by subtracting the origin, in double so the margin
    // cannot overflow.
    const double l = double(c.clip.left) - c.originX - margin, t = double(c.clip.top) - c.originY - margin;
    const double r = double(c.clip.right) - c.originX + margin, b = double(c.clip.bottom) - c.originY + margin;
    if (!any) {
      *x0 = l, *y0 = t, *x1 = r, *y1 = b;
      any = true;
    } else {
      *x0 = std::min(*x0, l), *y0 = std::min(*y0, t), *x1 = std::max(*x1, r), *y1 = std::max(*y1, b);
    }
  }
  return any;
}

}  // namespace

void FillDcRect(const std::vector<Canvas>& canvases, const RECT& rect, uint32_t colour) {
  for (const Canvas& c : canvases) FillOnCanvas(c, rect, colour);
}

uint32_t* DcPixel(const std::vector<Canvas>& canvases, int32_t x, int32_t y) {
  for (const Canvas& c : canvases) {
    const int64_t mx = int64_t{x} + c.originX, my = int64_t{y} + c.originY;
    if (mx >= c.clip.left && mx < c.clip.right && my >= c.clip.top && my < c.clip.bottom) {
      return reinterpret_cast<uint32_t*>(c.base + my * c.pitch) + mx;
    }
  }
  return nullptr;
}

void DrawDcLine(const std::vector<Canvas>& canvases, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width,
                uint32_t colour) {
  width = std::clamp(width, 1, 64);
  double bx0, by0, bx1, by1;
  // With no canvas there is nothing to draw. The bounds are grown by the width so that squares
  // centred just outside a clip still draw their edges.
  if (!DcBounds(canvases, width, &bx0, &by0, &bx1, &by1)) return;
  // Steps run from the start; a line that reaches far outside what can be drawn
  // starts and stops at the bounds (Liang-Barsky), so its length stays bounded.
  int64_t sx = x0, sy = y0;
  const int64_t dx = std::llabs(int64_t{x1} - x0), dy = std::llabs(int64_t{y1} - y0);
  const int64_t steps = std::max(dx, dy);
  // A zero-length line draws nothing, since its only point is the end point that is left out.
  if (steps == 0) return;
  double t0 = 0.0, t1 = 1.0;
  const double fx = double(x1) - x0, fy = double(y1) - y0;
  auto clipTo = [&](double p, double q) {
    // p is the line's direction along a bound's normal and q the distance to that bound; p of 0
    // means parallel, and then the line survives only if it lies inside that bound.
    if (p == 0) return q >= 0;
    const double r = q / p;
    if (p < 0) {
      if (r > t1) return false;
      t0 = std::max(t0, r);
    } else {
      if (r < t0) return false;
      t1 = std::min(t1, r);
    }
    return true;
  };
  if (!clipTo(-fx, x0 - bx0) || !clipTo(fx, bx1 - x0) || !clipTo(-fy, y0 - by0) || !clipTo(fy, by1 - y0)) return;
  // One step is added on each side to cover rounding, and last never goes past steps, so step
  // `steps` (the end point) is never drawn.
  const int64_t first = std::max<int64_t>(0, static_cast<int64_t>(std::floor(t0 * steps)) - 1);
  const int64_t last = std::min<int64_t>(steps, static_cast<int64_t>(std::ceil(t1 * steps)) + 1);
  // Bresenham over the major axis, from step `first`.
  const int64_t stepX = x1 > x0 ? 1 : -1, stepY = y1 > y0 ? 1 : -1;
  for (int64_t i = first; i < last; ++i) {
    if (dx >= dy) {
      sx = x0 + stepX * i;
      // (2*i*dy + dx) / (2*dx) rounds i*dy/dx to the nearest integer; for dx 4, dy 1 and i 2 it is
      // (4 + 4) / 8 = 1. 128-bit maths is used because 2*i*dy can pass 64 bits for lines this
      // long.
      sy = y0 + stepY * static_cast<int64_t>((__int128{2} * i * dy + dx) / (2 * dx));
    } else {
      sy = y0 + stepY * i;
      sx = x0 + stepX * static_cast<int64_t>((__int128{2} * i * dx + dy) / (2 * dy));
    }
    FillDcRect(canvases, Square(sx, sy, width), colour);
  }
}

void DrawDcText(const std::vector<Canvas>& canvases, std::string_view text, int64_t x, int64_t y, const RECT& limit,
                uint32_t colour) {
  // x moves one cell for each character, including characters whose cells are skipped.
  for (size_t i = 0; i < text.size(); ++i, x += kFontCellWidth) {
    if (x >= limit.right) break;
    // A cell wholly left of the limit is skipped; the first cell at or past the right edge ends
    // the text.
    if (x + kFontCellWidth <= limit.left) continue;
    const uint8_t* rows = GlyphRows(text[i]);
    for (int32_t r = 0; r < kGlyphRows; ++r) {
      const int64_t py = y + kGlyphTop + r;
      if (py < limit.top || py >= limit.bottom) continue;
      for (int32_t col = 0; col < kGlyphColumns; ++col) {
        // Column col tests bit 0x10 >> col of the row byte, so column 0 is bit 4.
        if (!(rows[r] & (0x10 >> col))) continue;
        const int64_t px = x + col;
        if (px < limit.left || px >= limit.right) continue;
        // A pixel outside every canvas is dropped.
        if (uint32_t* p = DcPixel(canvases, static_cast<int32_t>(px), static_cast<int32_t>(py))) *p = colour;
      }
    }
  }
}

void DrawScreenText(World& w, std::string_view text, const RECT& clip, int64_t x, int64_t y, uint32_t colour) {
  // With origin (0, 0) the DC coordinates are screen coordinates.
  const std::vector<Canvas> canvases = ScreenCanvases(w, clip, 0, 0);
  DrawDcText(canvases, text, x, y, clip, colour);
}

}  // namespace plat
