// The window exports of C applications: the display layer's windows, placed
// and sized by their client areas.
#include "ZORV_Window.h"

#include <vector>

#include "platform/display/display_controls.h"
#include "platform/display/window.h"

namespace {

// The window's client area in screen coordinates; false for no window.
bool ClientOnScreen(plat::HWND window, plat::RECT* client) {
  // The client rectangle's right and bottom are its size, since it starts at 0,0. Shifting it by
  // the client origin on screen gives the screen area, or false when either call fails.
  plat::RECT size;
  plat::POINT origin{0, 0};
  if (!plat::GetClientRect(window, &size) || !plat::ClientToScreen(window, &origin)) return false;
  *client = {origin.x, origin.y, origin.x + size.right, origin.y + size.bottom};
  return true;
}

}  // namespace

// The exports below have C linkage for C applications.
ZORV_EXTERN_C_BEGIN

int ZORV_Window_Create(const char* title, int32_t width, int32_t height, ZORV_HWND* window) {
  // width and height give the client size. AdjustWindowRect grows them by the frame of an
  // overlapped window without a menu, and the window is placed at 0,0. A size of zero is accepted.
  if (window == nullptr || width < 0 || height < 0) return ZORV_ERR_INVALID_ARG;
  plat::RECT frame{0, 0, width, height};
  plat::AdjustWindowRect(&frame, plat::WS_OVERLAPPEDWINDOW, false);
  const plat::HWND made = plat::CreateWindowA(title, plat::WS_OVERLAPPEDWINDOW, 0, 0, frame.right - frame.left,
                                              frame.bottom - frame.top);
  if (made == nullptr) return ZORV_ERR_GENERAL;
  *window = made;
  return ZORV_OK;
}

int ZORV_Window_Move(ZORV_HWND window, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (width < 0 || height < 0) return ZORV_ERR_INVALID_ARG;
  plat::RECT frame, client;
  if (!plat::GetWindowRect(window, &frame) || !ClientOnScreen(window, &client)) return ZORV_ERR_GENERAL;
  // The frame keeps its widths on each side, whatever the window's style.
  const int64_t left = int64_t{x} - (client.left - frame.left), top = int64_t{y} - (client.top - frame.top);
  // x, y, width and height place the client area, so the frame's left is x minus the left border
  // and its width adds both borders. With borders of 8 on each side, x 100 and width 640 give left
  // 92 and width 656. The sums are done in 64 bits so they cannot overflow before the range check.
  const int64_t frameWidth = int64_t{width} + (client.left - frame.left) + (frame.right - client.right);
  const int64_t frameHeight = int64_t{height} + (client.top - frame.top) + (frame.bottom - client.bottom);
  if (left < INT32_MIN || top < INT32_MIN || frameWidth > INT32_MAX || frameHeight > INT32_MAX) {
    return ZORV_ERR_INVALID_ARG;
  }
  return plat::MoveWindow(window, static_cast<int32_t>(left), static_cast<int32_t>(top),
                          static_cast<int32_t>(frameWidth), static_cast<int32_t>(frameHeight), true)
             ? ZORV_OK
             : ZORV_ERR_GENERAL;
}

int ZORV_Window_Show(ZORV_HWND window, int32_t show) {
  if (!plat::IsWindow(window)) return ZORV_ERR_GENERAL;
  // Any non-zero show shows the window and 0 hides it; the earlier visibility is not reported.
  plat::ShowWindow(window, show != 0 ? plat::SW_SHOW : plat::SW_HIDE);
  return ZORV_OK;
}

int ZORV_Window_IsClosed(ZORV_HWND window) {
  if (!plat::IsWindow(window)) return ZORV_ERR_GENERAL;
  // Returns 1 when the user closed the window, 0 otherwise, and an error when the handle is not a
  // window.
  return plat::IsWindowClosedByUser(window) ? 1 : 0;
}

int ZORV_Window_ReadClient(ZORV_HWND window, uint32_t* pixels, uint32_t count) {
  plat::RECT client;
  if (!ClientOnScreen(window, &client)) return ZORV_ERR_GENERAL;
  // count must hold the client area in pixels, width × height: 307200 for 640×480.
  const uint64_t area = uint64_t(client.right - client.left) * uint64_t(client.bottom - client.top);
  if (pixels == nullptr || count < area) return ZORV_ERR_INVALID_ARG;
  const std::vector<uint32_t> shown = plat::ReadScreen(client);
  for (size_t i = 0; i < shown.size(); ++i) pixels[i] = shown[i];
  return ZORV_OK;
}

int ZORV_Window_Destroy(ZORV_HWND window) { return plat::DestroyWindow(window) ? ZORV_OK : ZORV_ERR_GENERAL; }

ZORV_EXTERN_C_END
