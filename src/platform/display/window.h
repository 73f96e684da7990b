// Windows of the desktop: create, move, resize, show, hide, destroy. A window
// that is not WS_POPUP has a frame (a border and a caption) around its client
// area; the layer paints the frame and clears the client area to black when the
// window is shown, moved or resized, and paints the desktop where a window was.
// Windows do not hide one another: each draws where it lies.
#pragma once

#include <cstdint>

#include "platform/display/monitors.h"
#include "platform/display/window_handle.h"
#include "platform/plat_export.h"

namespace plat {

struct POINT {
  int32_t x;
  int32_t y;
};

constexpr uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr uint32_t WS_POPUP = 0x80000000;  // no frame: the client area is the window
constexpr uint32_t WS_VISIBLE = 0x10000000;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;

constexpr int SM_CXSCREEN = 0;   // the primary monitor's width
constexpr int SM_CYSCREEN = 1;   // and height
constexpr int SM_CYCAPTION = 4;  // the caption's height
constexpr int SM_CXFRAME = 32;   // the border's width (the same on every side)
constexpr int SM_CMONITORS = 80;

// Null when width or height is negative. x, y, width and height are the
// window's own rectangle, frame included.
PLAT_API HWND CreateWindowA(const char* title, uint32_t style, int32_t x, int32_t y, int32_t width,
                            int32_t height);
PLAT_API bool DestroyWindow(HWND window);
PLAT_API bool IsWindow(HWND window);
PLAT_API bool MoveWindow(HWND window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint);
// Returns whether the window was visible before.
PLAT_API bool ShowWindow(HWND window, int command);
// Whether the user has closed the window (its close button, or the desktop's
// close of it): the window stays, shown or not, until it is destroyed.
PLAT_API bool IsWindowClosedByUser(HWND window);
PLAT_API bool IsWindowVisible(HWND window);
// The client area in client coordinates: (0, 0, width, height).
PLAT_API bool GetClientRect(HWND window, RECT* rect);
// The window's rectangle, frame included, in screen coordinates.
PLAT_API bool GetWindowRect(HWND window, RECT* rect);
PLAT_API bool ClientToScreen(HWND window, POINT* point);
// Grows a client rectangle to the window rectangle of that style.
PLAT_API bool AdjustWindowRect(RECT* rect, uint32_t style, bool menu);
PLAT_API int32_t GetSystemMetrics(int index);

}  // namespace plat
