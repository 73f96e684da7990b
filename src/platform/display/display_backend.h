// Internal: a display back end shows the desktop framebuffer to people. The
// layer keeps the framebuffer itself; a back end is told about windows and
// handed each window's client pixels after every change. The layer takes the
// first back end of the list that opens (display_backends.cc).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/monitors.h"
#include "platform/display/window_handle.h"

namespace plat {

struct BackendWindow {
  HWND handle;
  std::string title;
  RECT client;  // in screen coordinates
  bool visible;
};

class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;
  virtual const char* Name() const = 0;
  // The monitors the back end has (rectangles in screen coordinates); empty:
  // the layer's own desktop (ZORV_MONITORS).
  virtual std::vector<RECT> Monitors() = 0;
  // Called with the layer's lock held, so they only queue work.
  virtual void WindowChanged(const BackendWindow& window) = 0;
  virtual void WindowDestroyed(HWND window) = 0;
  // The window's client area, width x height 0x00RRGGBB pixels, pitch in pixels.
  virtual void ClientPixels(HWND window, int32_t width, int32_t height, const uint32_t* pixels,
                            size_t pitch) = 0;
  // Called without the lock: waits until the queued work is shown.
  virtual void Flush() = 0;
  // Whether the back end wants ClientPixels at all.
  virtual bool WantsPixels() const = 0;
  // Whether the user has asked to close the window (its close button); the
  // window stays until it is destroyed. Called with the layer's lock held.
  virtual bool ClosedByUser(HWND /*window*/) { return false; }
};

struct DisplayBackendEntry {
  const char* name;
  // Null when the back end cannot open here; `asked` is true when ZORV_DISPLAY named it.
  std::unique_ptr<DisplayBackend> (*open)(bool asked);
};

std::unique_ptr<DisplayBackend> OpenHeadlessDisplay(bool asked);
#if ZORV_HAVE_SDL2
std::unique_ptr<DisplayBackend> OpenSdlDisplay(bool asked);
#endif

// The first back end that opens, in list order, or the one ZORV_DISPLAY names
// (falling back to headless when it cannot open).
std::unique_ptr<DisplayBackend> OpenDisplayBackend();

}  // namespace plat
