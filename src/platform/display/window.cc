/*
 * Implements the window calls on the shared World: each takes the world lock, finds the
 * WindowState by handle, and on a change tells the back end and repaints the desktop where the
 * window was and the window where it is. Handles come from a growing counter and are the keys of
 * w.windows. Only the window rectangle is stored; the client rectangle is derived by
 * ClientRectOnScreen, and AdjustWindowRect grows a rectangle by the same kWindowBorder and
 * kWindowCaption.
 */
#include "platform/display/window.h"

#include <algorithm>

#include "platform/display/display_world.h"

namespace plat {

namespace {

RECT WindowRectOf(int32_t x, int32_t y, int32_t width, int32_t height) {
  // Right and bottom are capped at INT32_MAX; x = INT32_MAX - 10 with width 100 gives a right edge
  // of INT32_MAX.
  auto far = [](int32_t a, int32_t b) { return static_cast<int32_t>(std::min<int64_t>(int64_t{a} + b, INT32_MAX)); };
  return {x, y, far(x, width), far(y, height)};
}

// Tells the back end, then paints the window where it is now and the desktop where it was.
void Changed(World& w, HWND handle, const WindowState& before, const WindowState& now) {
  // The desktop is repainted where the window was before the window is painted, so the window
  // covers any overlap of old and new places.
  w.backend->WindowChanged(BackendView(handle, now));
  if (before.visible) PaintDesktop(w, before.window);
  if (now.visible) PaintWindow(w, now);
}

}  // namespace

HWND CreateWindowA(const char* title, uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height) {
  // Negative sizes are refused before the lock is taken; zero is allowed.
  if (width < 0 || height < 0) return nullptr;
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  const HWND handle = reinterpret_cast<HWND>(w.nextWindow++);
  WindowState& window = w.windows[reinterpret_cast<uintptr_t>(handle)];
  // WS_VISIBLE is removed from the stored style and kept only as the visible flag.
  window = {title != nullptr ? title : "", style & ~WS_VISIBLE, WindowRectOf(x, y, width, height),
            (style & WS_VISIBLE) != 0};
  // An invisible, empty "before" means no desktop area is repainted for a new window.
  Changed(w, handle, WindowState{"", 0, {}, false}, window);
  return handle;
}

bool DestroyWindow(HWND handle) {
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  WindowState* window = FindWindowState(w, handle);
  if (window == nullptr) return false;
  // The copy is taken before the erase, because the pointer dies with the map entry.
  const WindowState before = *window;
  w.windows.erase(reinterpret_cast<uintptr_t>(handle));
  w.backend->WindowDestroyed(handle);
  if (before.visible) PaintDesktop(w, before.window);
  return true;
}

bool IsWindow(HWND handle) {
  WorldLock lock = LockWorld();
  return FindWindowState(TheWorld(), handle) != nullptr;
}

bool MoveWindow(HWND handle, int32_t x, int32_t y, int32_t width, int32_t height, bool) {
  if (width < 0 || height < 0) return false;
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  WindowState* window = FindWindowState(w, handle);
  if (window == nullptr) return false;
  const WindowState before = *window;
  window->window = WindowRectOf(x, y, width, height);
  Changed(w, handle, before, *window);
  return true;
}

bool ShowWindow(HWND handle, int command) {
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  WindowState* window = FindWindowState(w, handle);
  if (window == nullptr) return false;
  const WindowState before = *window;
  const bool show = command != SW_HIDE;
  // Any command other than SW_HIDE shows the window; when visibility would not change nothing is
  // repainted, and the previous visibility is returned either way.
  if (before.visible == show) return before.visible;
  window->visible = show;
  Changed(w, handle, before, *window);
  return before.visible;
}

bool IsWindowClosedByUser(HWND handle) {
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  const WindowState* window = FindWindowState(w, handle);
  // Closed when either the layer's own flag is set or the back end reports the close button.
  return window != nullptr && (window->closedByUser || w.backend->ClosedByUser(handle));
}

bool IsWindowVisible(HWND handle) {
  WorldLock lock = LockWorld();
  const WindowState* window = FindWindowState(TheWorld(), handle);
  return window != nullptr && window->visible;
}

bool GetClientRect(HWND handle, RECT* rect) {
  if (rect == nullptr) return false;
  WorldLock lock = LockWorld();
  const WindowState* window = FindWindowState(TheWorld(), handle);
  if (window == nullptr) return false;
  const RECT client = ClientRectOnScreen(*window);
  *rect = {0, 0, client.right - client.left, client.bottom - client.top};
  return true;
}

bool GetWindowRect(HWND handle, RECT* rect) {
  if (rect == nullptr) return false;
  WorldLock lock = LockWorld();
  const WindowState* window = FindWindowState(TheWorld(), handle);
  if (window == nullptr) return false;
  *rect = window->window;
  return true;
}

bool ClientToScreen(HWND handle, POINT* point) {
  if (point == nullptr) return false;
  WorldLock lock = LockWorld();
  const WindowState* window = FindWindowState(TheWorld(), handle);
  if (window == nullptr) return false;
  const RECT client = ClientRectOnScreen(*window);
  // The point is moved as an empty rectangle by the client area's top-left corner.
  const RECT moved = OffsetRect({point->x, point->y, point->x, point->y}, client.left, client.top);
  *point = {moved.left, moved.top};
  return true;
}

bool AdjustWindowRect(RECT* rect, uint32_t style, bool) {
  if (rect == nullptr) return false;
  // A popup window has no frame, so the rectangle stays as it is.
  if (style & WS_POPUP) return true;
  // The frame adds kWindowBorder on each side and kWindowCaption above; {0, 0, 640, 480} becomes
  // {-B, -B - C, 640 + B, 480 + B}, with B the border and C the caption.
  const RECT grown = OffsetRect({rect->left, rect->top, 0, 0}, -kWindowBorder, -kWindowBorder - kWindowCaption);
  const RECT far = OffsetRect({rect->right, rect->bottom, 0, 0}, kWindowBorder, kWindowBorder);
  *rect = {grown.left, grown.top, far.left, far.top};
  return true;
}

int32_t GetSystemMetrics(int index) {
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  // With no monitors, the screen size is 0 x 0.
  const RECT primary = w.monitors.empty() ? RECT{0, 0, 0, 0} : w.monitors.front().config.rect;
  switch (index) {
    case SM_CXSCREEN:
      return primary.right - primary.left;
    case SM_CYSCREEN:
      return primary.bottom - primary.top;
    case SM_CYCAPTION:
      return kWindowCaption;
    case SM_CXFRAME:
      return kWindowBorder;
    case SM_CMONITORS:
      return static_cast<int32_t>(w.monitors.size());
    default:
      // Any other index gives 0.
      return 0;
  }
}

}  // namespace plat
