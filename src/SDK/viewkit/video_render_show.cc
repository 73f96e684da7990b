// VideoRender: presenting, the part display, repaint, clearing, change of window.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "rule_overlay.h"
#include "video_render.h"
#include "video_render_copy.h"

namespace {

// Black of both YUV formats as one YUY2 pixel pair: Y 16, U 128, Y 16, V 128.
constexpr uint32_t kYuvBlack = 0x80108010;

// Called after a failed lock or blit, so that lost surfaces are restored before the next picture;
// a missing surface is skipped.
void RestoreBoth(DisplayDevice* d) {
  if (d->primary) d->primary->Restore();
  if (d->video) d->video->Restore();
}

}  // namespace

// Moves a screen rectangle into the monitor's own coordinates, using the primary screen at 0,0
// when there is no monitor handle. Gives 0 when the window is empty or does not overlap, and does
// not clip the result: window {1930,100,2570,580} on monitor {1920,0,3840,1080} gives
// {10,100,650,580}.
int32_t VideoRender::MonitorRect(const plat::RECT& window, plat::HMONITOR monitor, plat::RECT* out) {
  plat::RECT screen{0, 0, 0, 0};
  if (monitor == nullptr) {
    screen = {0, 0, plat::GetSystemMetrics(plat::SM_CXSCREEN), plat::GetSystemMetrics(plat::SM_CYSCREEN)};
  } else {
    plat::MONITORINFO info{};
    if (!plat::GetMonitorInfo(monitor, &info)) return 0;
    screen = info.rcMonitor;
  }
  if (window.right <= screen.left || window.left >= screen.right || window.bottom <= screen.top ||
      window.top >= screen.bottom || window.right <= window.left || window.bottom <= window.top) {
    return 0;
  }
  *out = {window.left - screen.left, window.top - screen.top, window.right - screen.left, window.bottom - screen.top};
  return 1;
}

// The client rectangle starts at 0,0, so its right and bottom are the width and height; adding the
// client origin on screen gives the area to blit into.
bool VideoRender::TargetOf(plat::HWND window, plat::RECT* target) const {
  plat::RECT client;
  plat::POINT origin{0, 0};
  if (!plat::GetClientRect(window, &client) || !plat::ClientToScreen(window, &origin)) return false;
  *target = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
  return true;
}

// The picture into the device's video surface; false when locking or unlocking failed.
bool VideoRender::Upload(DisplayDevice* d, const uint8_t* picture) {
  plat::DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  if (d->video->Lock(nullptr, &desc, plat::DDLOCK_WAIT, nullptr) < 0) {
    RestoreBoth(d);  // lost surfaces come back for the next picture
    return false;
  }
  // The picture is planar 4:2:0 of the opened size: for 352×288, U starts after 101376 bytes of Y
  // and V starts a quarter of that later, at 126720.
  const size_t lumaSize = size_t{width_} * height_;
  const uint8_t* u = picture + lumaSize;
  const uint8_t* v = picture + lumaSize * 5 / 4;
  auto* memory = static_cast<uint8_t*>(desc.lpSurface);
  if (d->surfaceFormat == 0) CopyYv12(memory, desc.lPitch, width_, height_, picture, u, v);
  else PackYuy2(memory, desc.lPitch, width_, height_, picture, u, v);
  return d->video->Unlock(nullptr) >= 0;
}

// Steps of one device's present; 0 when one failed (the device is then left for the next picture).
uint8_t VideoRender::ShowOnDevice(DisplayDevice* d, const plat::RECT& target, const uint8_t* picture,
                                  const plat::RECT* sourceRect, const ZORV_RULE_BLOCK* rule,
                                  const ZORV_MV_INFO* motion, bool* drewOnSurface, bool* uploaded) {
  plat::RECT dest;
  // A window that does not reach this device's monitor counts as shown, so this returns 1 having
  // done nothing.
  if (!MonitorRect(target, d->monitor, &dest)) return 1;
  // The main window's clipper is set again for every picture, because ShowPart leaves the part
  // window's clipper on the primary surface.
  if (d->primary->SetClipper(d->clipper) < 0) return 0;
  if (overlayOn_) {
    CreateSurfaces(d);  // in draw mode 1 a new drawing surface for every picture
    if (drawMode_ == 1 && (d->video == nullptr || d->drawing == nullptr)) return 1;  // this device cannot show
  }
  // When the upload fails, uploaded stays false, so ShowPart tries the upload again for this
  // device.
  if (!Upload(d, picture)) return 0;
  *uploaded = true;

  plat::IDirectDrawSurface7* source = d->video;
  // In draw mode 1 the picture is copied to the drawing surface and the overlay is drawn there
  // through a GDI DC, so it scales with the picture. If that copy fails, the plain video surface
  // is shown instead.
  if (drawMode_ == 1 && overlayOn_ && d->drawing->Blt(nullptr, d->video, nullptr, plat::DDBLT_WAIT, nullptr) >= 0) {
    plat::HDC dc = nullptr;
    if (d->drawing->GetDC(&dc) >= 0) {
      *drewOnSurface = true;
      // drewOnSurface is set even when the window is hidden, and once any device sets it,
      // ShowFrame skips drawing on the window.
      if (plat::IsWindowVisible(window_)) {
        if (motion != nullptr) DrawRules(dc, rule, motion);
        if (callback_ != nullptr) callback_(dc, static_cast<int32_t>(width_), static_cast<int32_t>(height_), user1_, user2_);
      }
      d->drawing->ReleaseDC(dc);
    }
    source = d->drawing;
  }
  if (d->primary->Blt(&dest, source, const_cast<plat::RECT*>(sourceRect), plat::DDBLT_WAIT, nullptr) < 0) {
    RestoreBoth(d);
    return 0;
  }
  return 1;
}

// The picture's part rectangle, without overlay, stretched into the part window.
// A device that shows only the part window gets the picture uploaded here.
uint8_t VideoRender::ShowPart(const uint8_t* picture, const std::vector<const DisplayDevice*>& uploaded) {
  // Having nothing to do counts as shown: part display is off, the part window is the main window,
  // or it is hidden.
  if (!partDisplayOn_ || partWindow_ == window_ || !plat::IsWindowVisible(partWindow_)) return 1;
  if (!TargetOf(partWindow_, &target_)) return 1;
  uint8_t shown = 1;
  for (DisplayDevice* d = devices_; d != nullptr; d = d->next) {
    plat::RECT dest;
    if (!MonitorRect(target_, d->monitor, &dest)) continue;
    if (!DeviceOpen(d) && !ReopenDevice(d)) continue;
    if (d->partClipper == nullptr) continue;
    // A device that the main present already filled is not uploaded again.
    if (std::find(uploaded.begin(), uploaded.end(), d) == uploaded.end() && !Upload(d, picture)) {
      shown = 0;
      continue;
    }
    if (d->primary->SetClipper(d->partClipper) < 0) {
      shown = 0;
    } else if (d->primary->Blt(&dest, d->video, &partRect_, plat::DDBLT_WAIT, nullptr) < 0) {
      RestoreBoth(d);  // also where only the part window shows on this device
      shown = 0;
    }
  }
  return shown;
}

// Draws the rules and then the callback straight onto the window after its blit, each with its own
// window DC, and only while the window is visible.
void VideoRender::CallOverlayOnWindow(const ZORV_RULE_BLOCK* rule, const ZORV_MV_INFO* motion) {
  if (motion != nullptr && plat::IsWindowVisible(window_)) {
    plat::HDC dc = plat::GetDC(window_);
    DrawRules(dc, rule, motion);
    plat::ReleaseDC(window_, dc);
  }
  if (callback_ != nullptr && plat::IsWindowVisible(window_)) {
    plat::HDC dc = plat::GetDC(window_);
    callback_(dc, static_cast<int32_t>(width_), static_cast<int32_t>(height_), user1_, user2_);
    plat::ReleaseDC(window_, dc);
  }
}

uint8_t VideoRender::ShowFrame(const uint8_t* picture, uint32_t width, uint32_t height, const plat::RECT* sourceRect,
                               const ZORV_RULE_BLOCK* rule, const ZORV_MV_INFO* motion) {
  // Holding the settings lock for the whole present keeps SetPartDisplay from changing the part
  // window or rectangle partway through.
  ZORVAutoLock display(&displayLock_);
  ZORVAutoLock settings(&settingsLock_);
  // Motion info turns the overlay on for good; nothing here turns it off.
  if (!overlayOn_ && motion != nullptr) overlayOn_ = 1;
  // The surfaces hold a picture of the opened size only.
  if (picture == nullptr || width != width_ || height != height_ || width == 0) return 0;
  if (!TargetOf(window_, &target_)) return 0;
  // A copy is kept because ShowPart overwrites target_ with the part window's area.
  const plat::RECT target = target_;
  uint8_t shown = 1;
  bool drewOnSurface = false;
  std::vector<const DisplayDevice*> uploaded;
  for (DisplayDevice* d = devices_; d != nullptr; d = d->next) {
    plat::RECT dest;
    // A device closed by a failure opens again once its monitor shows the window.
    if (!DeviceOpen(d) && (!MonitorRect(target, d->monitor, &dest) || !ReopenDevice(d))) continue;
    bool filled = false;
    // A device that fails does not stop the others; it only makes shown 0. filled records an
    // upload that ShowPart must not repeat.
    if (!ShowOnDevice(d, target, picture, sourceRect, rule, motion, &drewOnSurface, &filled)) shown = 0;
    if (filled) uploaded.push_back(d);
  }
  if (!ShowPart(picture, uploaded)) shown = 0;
  // The overlay goes onto the window when no device drew it on a drawing surface, which covers
  // every draw mode other than 1.
  if (overlayOn_ && !drewOnSurface) CallOverlayOnWindow(rule, motion);
  return shown;
}

// Blits each device's video surface again, which holds the last uploaded picture without the
// drawing surface, then calls the callback on the whole window's DC. A failure on one device makes
// the result -1, but the other devices are still repainted.
int32_t VideoRender::Repaint() {
  ZORVAutoLock display(&displayLock_);
  int32_t result = 0;
  if (TargetOf(window_, &target_)) {
    for (DisplayDevice* d = devices_; d != nullptr; d = d->next) {
      plat::RECT dest;
      if (!DeviceOpen(d) || !MonitorRect(target_, d->monitor, &dest)) continue;
      if (d->primary->SetClipper(d->clipper) < 0) {
        result = -1;
      } else if (d->primary->Blt(&dest, d->video, nullptr, plat::DDBLT_WAIT, nullptr) < 0) {
        RestoreBoth(d);
        result = -1;
      }
    }
  }
  if (callback_ != nullptr && plat::IsWindowVisible(window_)) {
    plat::HDC dc = plat::GetWindowDC(window_);  // the whole window, frame included
    callback_(dc, static_cast<int32_t>(width_), static_cast<int32_t>(height_), user1_, user2_);
    plat::ReleaseDC(window_, dc);
  }
  return result;
}

// Colour-fills every video surface, ignoring failed fills; the screen changes only at the next
// present or repaint.
void VideoRender::ClearSurfaces(uint32_t fill) {
  ZORVAutoLock display(&displayLock_);
  plat::DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  fx.dwFillColor = fill != 0 ? fill : kYuvBlack;  // a raw 0 would show green
  for (DisplayDevice* d = devices_; d != nullptr; d = d->next) {
    if (d->video != nullptr) d->video->Blt(nullptr, nullptr, nullptr, plat::DDBLT_COLORFILL | plat::DDBLT_WAIT, &fx);
  }
}

plat::HRESULT VideoRender::ChangeDisplayWnd(plat::HWND window) {
  // Under the display lock, so that no present uses a clipper being replaced.
  ZORVAutoLock display(&displayLock_);
  // Rebinding stops at the first failure and returns it, and devices bound before that keep the
  // new window. window_ changes only once some device has bound.
  if (window == window_) return 0;
  for (DisplayDevice* d = devices_; d != nullptr; d = d->next) {
    if (d->directDraw == nullptr || d->primary == nullptr) continue;
    const plat::HRESULT hr = BindClipper(d, &d->clipper, window);
    if (hr < 0) return hr;
    window_ = window;
  }
  return 0;
}

int32_t VideoRender::SetPartDisplay(plat::HWND window, const plat::RECT* rect) {
  ZORVAutoLock settings(&settingsLock_);
  // A null window or rectangle turns part display off and succeeds.
  if (window == nullptr || rect == nullptr) {
    partDisplayOn_ = 0;
    partWindow_ = nullptr;
    return 0;
  }
  // The comparison is done in 64 bits, so the signed edges meet the unsigned picture size without
  // conversion. For 640×480, {0,0,640,480} passes, while a right edge of 641 gives -1 and turns
  // part display off.
  const int64_t w = width_, h = height_;
  if (rect->left < 0 || rect->right > w || rect->right <= rect->left || rect->top < 0 || rect->bottom > h ||
      rect->bottom <= rect->top) {
    partDisplayOn_ = 0;
    partWindow_ = nullptr;
    return -1;
  }
  partRect_ = *rect;
  // partWindow_ is null whenever part display is off, so the same window means it is already on
  // with its clippers, and only the rectangle changes.
  if (window == partWindow_) return 0;
  partWindow_ = window;
  partDisplayOn_ = 1;
  // Each device gets a new clipper for the part window; the result is -2 when a clipper cannot be
  // made and -3 when it cannot be bound.
  for (DisplayDevice* d = devices_; d != nullptr; d = d->next) {
    if (d->directDraw == nullptr || d->primary == nullptr) continue;
    if (d->partClipper != nullptr) {
      d->partClipper->Release();
      d->partClipper = nullptr;
    }
    if (d->directDraw->CreateClipper(0, &d->partClipper, nullptr) < 0) return -2;
    if (d->partClipper->SetHWnd(0, window) < 0) {
      d->partClipper->Release();  // bound to no window it would not clip
      d->partClipper = nullptr;
      return -3;
    }
  }
  return 0;
}

void VideoRender::DrawRules(plat::HDC dc, const ZORV_RULE_BLOCK* rule, const ZORV_MV_INFO* motion) {
  zorv::viewkit::DrawRuleOverlay(dc, rule, motion);
}
