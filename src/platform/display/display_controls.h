// What tests and tools see and steer of the display layer: the back end in use,
// the desktop framebuffer read back, the log of presents, and per device the
// formats, capabilities and video memory it offers, calls that fail on purpose
// and a display mode change that loses every surface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/display/ddraw.h"
#include "platform/display/guid.h"
#include "platform/display/monitors.h"
#include "platform/display/window_handle.h"
#include "platform/plat_export.h"

namespace plat {

// "headless" or "sdl2". ZORV_DISPLAY names the back end; without it SDL2 is
// taken when a display answers, else the headless one.
PLAT_API std::string DisplayBackendName();
// Waits (up to two seconds) until the back end shows everything drawn so far.
PLAT_API void FlushDisplay();

// Counts every change of the desktop (ConfigureDesktop, ResetDesktop).
PLAT_API uint64_t DesktopGeneration();

// The desktop framebuffer in screen coordinates: 0x00RRGGBB, 0 off every monitor.
PLAT_API uint32_t ReadScreenPixel(int32_t x, int32_t y);
// Rows of the rectangle, top first.
PLAT_API std::vector<uint32_t> ReadScreen(const RECT& rect);

// sourceFormat of a present: a four-character code, kPresentRgb for a
// display-format source, kPresentFill for a colour fill.
constexpr uint32_t kPresentRgb = 0x20424752;   // "RGB "
constexpr uint32_t kPresentFill = 0x4C4C4946;  // "FILL"

// One blit onto a primary surface.
struct PresentRecord {
  int64_t timeNs;  // platform clock
  GUID device;
  HWND window;  // of the destination's clipper, null without one
  uint32_t sourceFormat;
  RECT source;
  RECT dest;     // on the primary surface, before clipping
  RECT clipped;  // what was drawn (empty when nothing was)
};
// The last presents (at most 65536), oldest first.
PLAT_API std::vector<PresentRecord> PresentLog();
PLAT_API void ClearPresentLog();

constexpr uint32_t kFormatYv12 = 0x1;
constexpr uint32_t kFormatYuy2 = 0x2;
constexpr uint32_t kFormatDisplay = 0x4;  // off-screen surfaces in the display format

struct DeviceControls {
  uint32_t formats = kFormatYv12 | kFormatYuy2 | kFormatDisplay;
  bool stretchCaps = true;              // reported in GetCaps (blits stretch either way)
  uint64_t videoMemoryBytes = 64 << 20;  // 0: the device has no video memory
  // The display's colour depth: 32, 24 or 16 (5-6-5) bits. Off-screen surfaces
  // made without a pixel format take it; device contexts exist only for 32-bit
  // surfaces, and the primary surface keeps the 32-bit framebuffer.
  uint32_t displayBits = 32;
};

// The controls of a device by GUID (for the default device: its monitor's GUID).
PLAT_API void SetDeviceControls(const GUID& device, const DeviceControls& controls);
PLAT_API DeviceControls GetDeviceControls(const GUID& device);
PLAT_API uint64_t VideoMemoryInUse(const GUID& device);

enum class DisplayCall {
  kDirectDrawCreate,
  kSetCooperativeLevel,
  kGetCaps,
  kCreateSurface,
  kCreateClipper,
  kSetHWnd,
  kSetClipper,
  kLock,
  kUnlock,
  kBlt,
  kGetDC,
  kRestore,
};

// The device's call fails with result after `skip` calls that succeed, `times`
// times (-1: from then on). Rules add up; ResetDisplayControls clears them.
PLAT_API void FailDisplayCall(const GUID& device, DisplayCall call, HRESULT result, uint32_t skip = 0,
                              int32_t times = 1);
// Loses every surface of the device (null: of every device) until Restore.
PLAT_API void ChangeDisplayMode(const GUID* device);
// What the user's close of a window does (IsWindowClosedByUser); false for
// a handle that is not a window.
PLAT_API bool CloseWindowAsUser(HWND window);
// Every device back to the default controls, no failing calls.
PLAT_API void ResetDisplayControls();

}  // namespace plat
