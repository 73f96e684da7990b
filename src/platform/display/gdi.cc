// Device contexts, pens, lines and text.
#include "platform/display/gdi.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/display/bitmap_font.h"
#include "platform/display/display_world.h"
#include "platform/display/gdi_internal.h"
#include "platform/display/raster.h"

namespace plat {

namespace {

// A pen as handed out; its handle is the object's own address.
struct PenObject {
  int style;
  int width;
  COLORREF colour;
};

// Stock pens are statics: never in livePens, never freed, shared by every DC.
PenObject g_whitePen{PS_SOLID, 1, RGB(255, 255, 255)};
PenObject g_blackPen{PS_SOLID, 1, RGB(0, 0, 0)};
PenObject g_nullPen{PS_NULL, 1, 0};

bool IsStockPen(const void* p) { return p == &g_whitePen || p == &g_blackPen || p == &g_nullPen; }

enum class DcKind { kClient, kWindow, kSurface };

// A device context whose handle is its address, valid while it is in liveDcs. Window DCs find the
// window's current rectangle at each drawing call; surface DCs draw into the given memory.
struct DcObject {
  DcKind kind;
  HWND window = nullptr;
  SurfaceTarget surface{};
  // A new DC draws with the black stock pen, an opaque background, black text on white, from
  // (0,0).
  PenObject* pen = &g_blackPen;
  int bkMode = OPAQUE;
  COLORREF textColour = RGB(0, 0, 0);
  COLORREF bkColour = RGB(255, 255, 255);
  POINT position{0, 0};
};

// Only addresses still in liveDcs are turned back into objects, so a released or unknown handle
// gives null.
DcObject* LiveDc(World& w, HDC dc) {
  return w.liveDcs.count(dc) ? reinterpret_cast<DcObject*>(dc) : nullptr;
}

// Accepts a stock pen or a created pen that is still live.
PenObject* LivePen(World& w, HGDIOBJ object) {
  if (IsStockPen(object) || w.livePens.count(object)) return reinterpret_cast<PenObject*>(object);
  return nullptr;
}

// Where the DC draws, now: a window's area on every monitor it touches, or the surface.
std::vector<Canvas> CanvasesOf(World& w, const DcObject& dc) {
  // A surface DC has a single canvas whose origin is the surface's top-left.
  if (dc.kind == DcKind::kSurface) {
    return {{dc.surface.base, dc.surface.pitch, {0, 0, dc.surface.width, dc.surface.height}, 0, 0}};
  }
  const WindowState* window = FindWindowState(w, dc.window);
  // A missing or hidden window gives no canvases, so drawing through its DC changes nothing.
  if (window == nullptr || !window->visible) return {};
  const RECT area = dc.kind == DcKind::kClient ? ClientRectOnScreen(*window) : window->window;
  // Client DCs cover the client rectangle, window DCs the whole frame; that rectangle's top-left
  // becomes the DC's origin.
  return ScreenCanvases(w, area, area.left, area.top);
}

HDC WindowDc(HWND window, DcKind kind) {
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  // A handle that is not a window gets null and no DC is made.
  if (FindWindowState(w, window) == nullptr) return nullptr;
  auto* dc = new DcObject{kind, window};
  w.liveDcs.insert(dc);
  return reinterpret_cast<HDC>(dc);
}

}  // namespace

// Called with the lock already held by the surface code. The owner is stored so that only the same
// owner can destroy this DC.
HDC CreateSurfaceDc(World& w, const SurfaceTarget& target) {
  auto* dc = new DcObject{DcKind::kSurface};
  dc->surface = target;
  w.liveDcs.insert(dc);
  return reinterpret_cast<HDC>(dc);
}

bool DestroySurfaceDc(World& w, HDC handle, const void* owner) {
  DcObject* dc = LiveDc(w, handle);
  // Refuses unknown handles, window DCs, and DCs that belong to another owner.
  if (dc == nullptr || dc->kind != DcKind::kSurface || dc->surface.owner != owner) return false;
  w.liveDcs.erase(dc);
  delete dc;
  return true;
}

HDC GetDC(HWND window) { return WindowDc(window, DcKind::kClient); }
HDC GetWindowDC(HWND window) { return WindowDc(window, DcKind::kWindow); }

int ReleaseDC(HWND window, HDC handle) {
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  DcObject* dc = LiveDc(w, handle);
  // The window must be the one the DC was got for, and surface DCs are refused here.
  if (dc == nullptr || dc->kind == DcKind::kSurface || dc->window != window) return 0;
  // Before the DC is freed, the window's pixels are resent so drawing through it reaches the back
  // end.
  if (const WindowState* state = FindWindowState(w, window)) RefreshWindows(w, state->window);
  w.liveDcs.erase(dc);
  delete dc;
  return 1;
}

HPEN CreatePen(int style, int width, COLORREF colour) {
  WorldLock lock = LockWorld();
  // Widths below 1 become 1 and the colour's top byte is dropped; the style is kept as given.
  auto* pen = new PenObject{style, std::max(width, 1), colour & 0x00FFFFFF};
  TheWorld().livePens.insert(pen);
  return reinterpret_cast<HPEN>(pen);
}

HGDIOBJ GetStockObject(int object) {
  switch (object) {
    case WHITE_PEN:
      return reinterpret_cast<HGDIOBJ>(&g_whitePen);
    case BLACK_PEN:
      return reinterpret_cast<HGDIOBJ>(&g_blackPen);
    case NULL_PEN:
      return reinterpret_cast<HGDIOBJ>(&g_nullPen);
    default:
      return nullptr;
  }
}

// Only pens can be selected; the previous pen is returned so the caller can put it back.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  DcObject* dc = LiveDc(w, handle);
  PenObject* pen = LivePen(w, object);
  if (dc == nullptr || pen == nullptr) return nullptr;
  return reinterpret_cast<HGDIOBJ>(std::exchange(dc->pen, pen));
}

bool DeleteObject(HGDIOBJ object) {
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  // Deleting a stock pen reports success and frees nothing.
  if (IsStockPen(object)) return true;
  if (!w.livePens.count(object)) return false;
  // A pen still selected in any live DC is refused, so no DC is left pointing at a freed pen.
  for (const void* d : w.liveDcs) {
    if (static_cast<const DcObject*>(d)->pen == reinterpret_cast<PenObject*>(object)) return false;
  }
  w.livePens.erase(object);
  delete reinterpret_cast<PenObject*>(object);
  return true;
}

bool MoveToEx(HDC handle, int32_t x, int32_t y, POINT* previous) {
  WorldLock lock = LockWorld();
  DcObject* dc = LiveDc(TheWorld(), handle);
  if (dc == nullptr) return false;
  if (previous) *previous = dc->position;
  dc->position = {x, y};
  return true;
}

bool LineTo(HDC handle, int32_t x, int32_t y) {
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  DcObject* dc = LiveDc(w, handle);
  if (dc == nullptr) return false;
  // A null pen draws nothing, but the position still moves to the line's end.
  if (dc->pen->style != PS_NULL) {
    DrawDcLine(CanvasesOf(w, *dc), dc->position.x, dc->position.y, x, y, dc->pen->width,
               ColourToPixel(dc->pen->colour));
  }
  dc->position = {x, y};
  return true;
}

int SetBkMode(HDC handle, int mode) {
  WorldLock lock = LockWorld();
  DcObject* dc = LiveDc(TheWorld(), handle);
  // Only TRANSPARENT and OPAQUE are accepted; 0 reports failure, and success returns the old mode.
  if (dc == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  return std::exchange(dc->bkMode, mode);
}

COLORREF SetTextColor(HDC handle, COLORREF colour) {
  WorldLock lock = LockWorld();
  DcObject* dc = LiveDc(TheWorld(), handle);
  // Returns the previous colour, or CLR_INVALID when the DC is not live.
  return dc ? std::exchange(dc->textColour, colour & 0x00FFFFFF) : CLR_INVALID;
}

COLORREF SetBkColor(HDC handle, COLORREF colour) {
  WorldLock lock = LockWorld();
  DcObject* dc = LiveDc(TheWorld(), handle);
  return dc ? std::exchange(dc->bkColour, colour & 0x00FFFFFF) : CLR_INVALID;
}

int DrawTextA(HDC handle, const char* text, int count, RECT* rect, uint32_t format) {
  // A count of -1 means NUL-terminated; any lower count returns 0.
  if (text == nullptr || rect == nullptr || count < -1) return 0;
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  DcObject* dc = LiveDc(w, handle);
  if (dc == nullptr) return 0;
  const std::string_view all(text, count == -1 ? std::strlen(text) : static_cast<size_t>(count));
  std::vector<std::string> lines(1);
  // Splits on \n and drops \r. With DT_SINGLELINE the newlines are dropped and everything joins
  // into one line.
  for (char c : all) {
    if (c == '\r') continue;
    if (c == '\n') {
      if (!(format & DT_SINGLELINE)) lines.emplace_back();
      continue;
    }
    lines.back() += c;
  }
  int64_t widest = 0;
  // Measured in fixed cells: "abc" is three cells wide, and the height is the line count times the
  // cell height.
  for (const std::string& line : lines) widest = std::max<int64_t>(widest, int64_t(line.size()) * kFontCellWidth);
  const int64_t height = int64_t(lines.size()) * kFontCellHeight;
  // DT_CALCRECT only sets right and bottom from left and top, clamped to INT32_MAX, and returns
  // the height without drawing.
  if (format & DT_CALCRECT) {
    rect->right = static_cast<int32_t>(std::min<int64_t>(rect->left + widest, INT32_MAX));
    rect->bottom = static_cast<int32_t>(std::min<int64_t>(rect->top + height, INT32_MAX));
    return static_cast<int>(height);
  }
  int64_t top = rect->top;
  // Vertical placement applies only to single-line text; multi-line text always starts at the top.
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) top = rect->top + (int64_t{rect->bottom} - rect->top - kFontCellHeight) / 2;
    else if (format & DT_BOTTOM) top = int64_t{rect->bottom} - kFontCellHeight;
  }
  // DT_NOCLIP widens the limit to the whole int32 plane; otherwise background and text are clipped
  // to rect.
  const RECT limit = (format & DT_NOCLIP) ? RECT{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX} : *rect;
  const std::vector<Canvas> canvases = CanvasesOf(w, *dc);
  for (size_t i = 0; i < lines.size(); ++i, top += kFontCellHeight) {
    const int64_t lineWidth = int64_t(lines[i].size()) * kFontCellWidth;
    int64_t left = rect->left;
    // Horizontal placement is per line: e.g. rect 0..100 and a 40-pixel line centre at left 30.
    if (format & DT_CENTER) left = rect->left + (int64_t{rect->right} - rect->left - lineWidth) / 2;
    else if (format & DT_RIGHT) left = int64_t{rect->right} - lineWidth;
    if (dc->bkMode == OPAQUE) {
      auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
      // The background covers only the line's cells, clamped into int32 and then clipped to the
      // limit.
      RECT cells{clamp(left), clamp(top), clamp(left + lineWidth), clamp(top + kFontCellHeight)};
      if (IntersectRect(cells, limit, &cells)) FillDcRect(canvases, cells, ColourToPixel(dc->bkColour));
    }
    DrawDcText(canvases, lines[i], left, top, limit, ColourToPixel(dc->textColour));
  }
  // Returns the text height even when nothing lands on a canvas.
  return static_cast<int>(height);
}

COLORREF GetPixel(HDC handle, int32_t x, int32_t y) {
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  DcObject* dc = LiveDc(w, handle);
  if (dc == nullptr) return CLR_INVALID;
  // x and y are relative to the DC's origin; a point on no canvas gives CLR_INVALID.
  const uint32_t* p = DcPixel(CanvasesOf(w, *dc), x, y);
  return p ? ColourToPixel(*p) : CLR_INVALID;  // the swap is its own inverse
}

}  // namespace plat
