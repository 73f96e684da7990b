// Device contexts of windows (the client area or the whole window, frame
// included) and of display-format surfaces, with what the player draws on them:
// pens, lines, text in the layer's own small bitmap font (6 x 9 pixel cells),
// text colour and background mode.
#pragma once

#include <cstdint>

#include "platform/display/monitors.h"
#include "platform/display/window.h"
#include "platform/display/window_handle.h"
#include "platform/plat_export.h"

namespace plat {

// 0x00BBGGRR.
using COLORREF = uint32_t;
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
  return COLORREF{r} | COLORREF{g} << 8 | COLORREF{b} << 16;
}
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

struct HDC__;
using HDC = HDC__*;
struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
using HPEN = HGDIOBJ;

constexpr int PS_SOLID = 0;
constexpr int PS_NULL = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

constexpr uint32_t DT_TOP = 0x0;
constexpr uint32_t DT_LEFT = 0x0;
constexpr uint32_t DT_CENTER = 0x1;
constexpr uint32_t DT_RIGHT = 0x2;
constexpr uint32_t DT_VCENTER = 0x4;  // with DT_SINGLELINE only
constexpr uint32_t DT_BOTTOM = 0x8;   // with DT_SINGLELINE only
constexpr uint32_t DT_SINGLELINE = 0x20;
constexpr uint32_t DT_NOCLIP = 0x100;
constexpr uint32_t DT_CALCRECT = 0x400;

// The bitmap font's cell.
constexpr int32_t kFontCellWidth = 6;
constexpr int32_t kFontCellHeight = 9;

// A DC of the window's client area, or of the whole window; null for a window
// that does not exist. A hidden window's DC draws nothing.
PLAT_API HDC GetDC(HWND window);
PLAT_API HDC GetWindowDC(HWND window);
// 1 when the DC was a window DC and is now released.
PLAT_API int ReleaseDC(HWND window, HDC dc);

// A new DC starts with the black pen, position (0, 0), opaque background in
// white and black text.
PLAT_API HPEN CreatePen(int style, int width, COLORREF colour);
PLAT_API HGDIOBJ GetStockObject(int object);
// Returns the pen the DC had; null for a bad DC or pen.
PLAT_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// False for a bad handle or a pen still selected into a DC; stock objects stay.
PLAT_API bool DeleteObject(HGDIOBJ object);

PLAT_API bool MoveToEx(HDC dc, int32_t x, int32_t y, POINT* previous);
// A line from the current position to (x, y), the end point left out, drawn
// with the pen's width as a square brush; (x, y) becomes the position.
PLAT_API bool LineTo(HDC dc, int32_t x, int32_t y);
// Each returns the previous value (0 or CLR_INVALID for a bad DC).
PLAT_API int SetBkMode(HDC dc, int mode);
PLAT_API COLORREF SetTextColor(HDC dc, COLORREF colour);
PLAT_API COLORREF SetBkColor(HDC dc, COLORREF colour);
// count -1: up to the terminating zero. Returns the height of the text, 0 on
// failure. DT_CALCRECT sets the rectangle's right and bottom to fit the text
// and draws nothing.
PLAT_API int DrawTextA(HDC dc, const char* text, int count, RECT* rect, uint32_t format);
// CLR_INVALID outside what the DC can draw on.
PLAT_API COLORREF GetPixel(HDC dc, int32_t x, int32_t y);

}  // namespace plat
