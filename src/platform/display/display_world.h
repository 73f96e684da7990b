// Internal: the state of the whole display layer (desktop, framebuffers,
// windows, devices, present log, live GDI handles) behind one lock. Every
// public call takes the lock for its whole length, so the layer is safe to call
// from any thread; only the memory of a locked surface is touched without it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/display/display_backend.h"
#include "platform/display/display_controls.h"
#include "platform/display/guid.h"
#include "platform/display/monitors.h"
#include "platform/display/window_handle.h"

namespace plat {

// The colour of the desktop where no window is.
constexpr uint32_t kDesktopColour = 0x00306090;
// The largest surface or framebuffer the layer allocates; beyond it a creation
// reports out-of-memory without trying.
constexpr uint64_t kMaxSurfaceBytes = uint64_t{256} << 20;

// The frame of a window that is not WS_POPUP: a border on every side and a
// caption under the top border.
constexpr int32_t kWindowBorder = 4;
constexpr int32_t kWindowCaption = 20;
inline bool HasFrame(uint32_t style) { return (style & 0x80000000u) == 0; }
inline int32_t FrameBorder(uint32_t style) { return HasFrame(style) ? kWindowBorder : 0; }
inline int32_t FrameCaption(uint32_t style) { return HasFrame(style) ? kWindowCaption : 0; }

struct FreeDeleter {
  void operator()(uint8_t* p) const;
};
using AlignedBytes = std::unique_ptr<uint8_t, FreeDeleter>;
// 64-byte aligned and zeroed; null when the allocation fails.
AlignedBytes AllocateAligned(uint64_t bytes);

// A monitor's screen: 32-bit 0x00RRGGBB pixels, rows a multiple of 32 bytes.
struct Framebuffer {
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;  // bytes
  AlignedBytes memory;
  uint32_t* Row(int32_t y) const { return reinterpret_cast<uint32_t*>(memory.get() + int64_t{y} * pitch); }
};

struct MonitorState {
  HMONITOR handle;
  MonitorConfig config;
  std::shared_ptr<Framebuffer> framebuffer;  // made on first need
};

struct WindowState {
  std::string title;
  uint32_t style;
  RECT window;  // screen coordinates, frame included
  bool visible;
  bool closedByUser = false;  // CloseWindowAsUser (the back ends keep their own)
};

struct FailRule {
  DisplayCall call;
  HRESULT result;
  uint32_t skip;
  int32_t times;
};

struct DeviceState {
  GUID guid{};
  DeviceControls controls;
  uint64_t videoMemoryUsed = 0;
  uint64_t modeGeneration = 0;  // a surface made in an older one is lost
  std::vector<FailRule> failures;
  // DD_OK, or the result of a failure rule that fires for this call.
  HRESULT Fail(DisplayCall call);
};

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const;
};

struct World {
  std::recursive_mutex lock;
  bool ready = false;
  uintptr_t nextMonitorHandle = 1;  // never reused, so stale handles stay invalid
  uint64_t generation = 0;
  std::vector<MonitorState> monitors;
  std::vector<GUID> nonDisplayDevices;
  uintptr_t nextWindow = 1;
  std::map<uintptr_t, WindowState> windows;
  std::map<GUID, std::shared_ptr<DeviceState>, GuidLess> devices;
  std::deque<PresentRecord> presents;
  std::unique_ptr<DisplayBackend> backend;
  std::set<const void*> liveDcs;
  std::set<const void*> livePens;
};

using WorldLock = std::unique_lock<std::recursive_mutex>;
// The layer's state, made ready (back end open, desktop configured) on first use.
World& TheWorld();
WorldLock LockWorld();

// The helpers below need the lock.
bool IntersectRect(const RECT& a, const RECT& b, RECT* out);
bool RectEmpty(const RECT& r);
RECT OffsetRect(const RECT& r, int32_t dx, int32_t dy);

WindowState* FindWindowState(World& w, HWND window);
RECT ClientRectOnScreen(const WindowState& window);
BackendWindow BackendView(HWND handle, const WindowState& window);

MonitorState* FindMonitor(World& w, HMONITOR monitor);
MonitorState* MonitorByGuid(World& w, const GUID& guid);
bool IsNonDisplayDevice(const World& w, const GUID& guid);
// Null when it cannot be allocated.
Framebuffer* FramebufferOf(MonitorState& monitor);

std::shared_ptr<DeviceState> DeviceFor(World& w, const GUID& guid);

// Fills a rectangle of the screen on every monitor it touches.
void FillScreen(World& w, const RECT& screen, uint32_t colour);
// Hands the client pixels of every visible window overlapping the area to the back end.
void RefreshWindows(World& w, const RECT& screen);
// A window's frame and black client area, or the desktop where it was.
void PaintWindow(World& w, const WindowState& window);
void PaintDesktop(World& w, const RECT& screen);

// Replaces the desktop (lock held).
void ApplyDesktop(World& w, const DesktopConfig& config);
// The desktop ZORV_MONITORS asks for.
DesktopConfig EnvironmentDesktop();
// Opens the back end ZORV_DISPLAY names and takes its monitors, or the given
// desktop when it has none of its own (lock held).
void OpenBackendAndDesktop(World& w, const DesktopConfig& environment);

}  // namespace plat
