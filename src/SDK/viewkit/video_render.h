// VideoRender: shows one player's decoded pictures in its window through the
// display devices. Each device whose monitor shows part of the window gets the
// picture uploaded into its off-screen YUV surface and stretched onto its
// primary surface at the window's place, clipped to the window. Around that: a
// draw mode that puts the overlay (the rules and the application's drawing
// callback) into the picture before it is stretched (mode 1) or onto the window
// after it (any other mode), a part display, a repaint, clearing and a change
// of window.
//
// Locks: the display lock guards the surfaces, the settings lock the part
// display and the callback; the order is always display, then settings. The
// callback runs on the presenting or repainting thread with the locks held.
//
// A device that cannot show (no DirectDraw object, no primary or no YUV
// surface, no clipper bound to the window, or no drawing surface in draw mode
// 1) is closed and skipped by every present, repaint and part display; the
// others go on showing, and the next picture whose window (or part window)
// lies on its monitor opens it again. Open fails only when no device opened.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/display/ddraw.h"
#include "platform/display/gdi.h"
#include "platform/display/window.h"
#include "zorv_lock.h"
#include "zorv_types.h"

struct ZORV_RULE_BLOCK;

// The application's drawing callback: (DC, picture width, picture height, user1, user2).
using ZORV_OnDrawCallBack = void (*)(plat::HDC dc, int32_t width, int32_t height, uint32_t user1, uint32_t user2);

// One per DirectDraw device, owned by its VideoRender.
struct DisplayDevice {
  plat::GUID guid;  // all zero: the default device
  plat::HMONITOR monitor;  // null: the primary screen
  plat::IDirectDraw7* directDraw;
  plat::IDirectDrawSurface7* primary;
  plat::IDirectDrawSurface7* video;  // the picture's size, YV12 or YUY2
  uint32_t surfaceFormat;  // 0 YV12, 1 YUY2
  plat::IDirectDrawSurface7* drawing;  // display format; draw mode 1 with the overlay on
  plat::IDirectDrawClipper* clipper;  // bound to the player's window
  plat::IDirectDrawClipper* partClipper;  // bound to the part window
  DisplayDevice* next;
};

class VideoRender {
 public:
  VideoRender();
  ~VideoRender();
  VideoRender(const VideoRender&) = delete;
  VideoRender& operator=(const VideoRender&) = delete;

  // Negative on failure (no device opened): the renderer stays closed.
  plat::HRESULT Open(plat::HWND window, uint32_t width, uint32_t height);
  // picture: I420 (Y, then U, then V), the size the renderer was opened for.
  // 1 shown, 0 when a device failed or the picture does not fit the surfaces.
  uint8_t ShowFrame(const uint8_t* picture, uint32_t width, uint32_t height, const plat::RECT* sourceRect,
                    const ZORV_RULE_BLOCK* rule, const ZORV_MV_INFO* motion);
  // 0, or -1 when a blit or setting a clipper failed.
  int32_t Repaint();
  // 0 fills each YUV surface with black of its format; any other value is the raw fill.
  void ClearSurfaces(uint32_t fill);
  plat::HRESULT ChangeDisplayWnd(plat::HWND window);
  // 0, -1 rectangle refused, -2 clipper not created, -3 clipper not bound.
  int32_t SetPartDisplay(plat::HWND window, const plat::RECT* rect);
  int32_t SetDrawMode(uint32_t mode);
  int32_t RegOnDrawCallBack(ZORV_OnDrawCallBack callback, uint32_t user1, uint32_t user2);

  // A planar 4:2:0 picture (format 0) as height rows of width x 3 blue,
  // green, red bytes at destination, top row first; -1 for another format.
  static int32_t PictureToBgr24(const ZORV_VIDEO_PICTURE* picture, uint8_t* destination);

  // 1 when the window rectangle (screen coordinates) overlaps the monitor;
  // out is then the window rectangle relative to the monitor.
  static int32_t MonitorRect(const plat::RECT& window, plat::HMONITOR monitor, plat::RECT* out);
  plat::HRESULT CreateSurfaces(DisplayDevice* device);
  void ReleaseDevices();
  // The rules over a picture that came with motion information.
  void DrawRules(plat::HDC dc, const ZORV_RULE_BLOCK* rule, const ZORV_MV_INFO* motion);

  // For tests.
  const DisplayDevice* Devices() const { return devices_; }
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  plat::HWND Window() const { return window_; }

 private:
  bool OpenDevice(DisplayDevice* device, plat::HRESULT* result);
  void ReleaseDevice(DisplayDevice* device);
  // The DirectDraw object at the normal cooperative level; false, with nothing
  // held, on failure.
  bool CreateDirectDraw(DisplayDevice* device);
  // Closes the device and opens it afresh for the current window and size;
  // false, with nothing held, when it cannot show.
  bool ReopenDevice(DisplayDevice* device);
  // Open for presenting: its DirectDraw object, both surfaces and its clipper.
  static bool DeviceOpen(const DisplayDevice* device);
  plat::HRESULT BindClipper(DisplayDevice* device, plat::IDirectDrawClipper** clipper, plat::HWND window);
  bool Upload(DisplayDevice* device, const uint8_t* picture);
  uint8_t ShowOnDevice(DisplayDevice* device, const plat::RECT& target, const uint8_t* picture,
                       const plat::RECT* sourceRect, const ZORV_RULE_BLOCK* rule, const ZORV_MV_INFO* motion,
                       bool* drewOnSurface, bool* uploaded);
  uint8_t ShowPart(const uint8_t* picture, const std::vector<const DisplayDevice*>& uploaded);
  void CallOverlayOnWindow(const ZORV_RULE_BLOCK* rule, const ZORV_MV_INFO* motion);
  bool TargetOf(plat::HWND window, plat::RECT* target) const;

  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t drawMode_ = 2;
  ZORVCritSec displayLock_;
  DisplayDevice* devices_ = nullptr;
  plat::HWND window_ = nullptr;
  plat::RECT target_{};
  plat::HWND partWindow_ = nullptr;
  uint8_t partDisplayOn_ = 0;
  plat::RECT partRect_{};
  ZORVCritSec settingsLock_;
  ZORV_OnDrawCallBack callback_ = nullptr;
  uint32_t user1_ = 0;
  uint32_t user2_ = 0;
  uint8_t videoMemory_ = 0;
  uint8_t overlayOn_ = 0;
};
