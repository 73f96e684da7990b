/*
 * Holds the display layer's shared helpers: zeroed aligned allocation, the failure-rule counter,
 * the World singleton, rectangle arithmetic, lookups of windows, monitors and devices, and the
 * painting path. LockWorld takes the recursive lock and, the first time, opens the back end and
 * applies a desktop. Painting writes into per-monitor framebuffers through FillScreen;
 * FramebufferOf makes those framebuffers on first need. RefreshWindows then copies each visible
 * window's client pixels out of them to the back end, when the back end wants pixels.
 */
#include "platform/display/display_world.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/display/bitmap_font.h"
#include "platform/display/raster.h"

namespace plat {

void FreeDeleter::operator()(uint8_t* p) const { std::free(p); }

AlignedBytes AllocateAligned(uint64_t bytes) {
  // Zero bytes and anything above kMaxSurfaceBytes return null without calling the allocator, so
  // callers see both as out of memory.
  if (bytes == 0 || bytes > kMaxSurfaceBytes) return nullptr;
  // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up to
  // 64, e.g. 100 becomes 128. The whole rounded block is then zeroed.
  const uint64_t rounded = (bytes + 63) & ~uint64_t{63};
  void* p = std::aligned_alloc(64, static_cast<size_t>(rounded));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, static_cast<size_t>(rounded));
  return AlignedBytes(static_cast<uint8_t*>(p));
}

// Walks the rules in insertion order, and the first matching rule with no skip left decides. A
// rule still skipping consumes its skip and lets the same call reach later rules, so several rules
// can count one call.
HRESULT DeviceState::Fail(DisplayCall call) {
  for (FailRule& rule : failures) {
    if (rule.call != call || rule.times == 0) continue;
    if (rule.skip > 0) {
      --rule.skip;
      continue;
    }
    // times of -1 never reaches 0, so that rule fires on every later call. A positive count runs
    // down to 0, and the rule is then ignored. E.g. skip 2, times 1: calls 1 and 2 succeed, call 3
    // fails, call 4 succeeds.
    if (rule.times > 0) --rule.times;
    return rule.result;
  }
  return DD_OK;
}

// Orders GUIDs by their raw bytes; the map only needs a consistent strict order.
bool GuidLess::operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }

World& TheWorld() {
  static World* world = new World;  // never destroyed, like the rest of the layer
  return *world;
}

namespace {

// Starts from the side-by-side layout for that many monitors and overwrites each rectangle with
// the back end's, keeping the rest of each monitor's config.
DesktopConfig DesktopFromRects(const std::vector<RECT>& rects) {
  DesktopConfig config = SideBySideDesktop(static_cast<int>(rects.size()));
  for (size_t i = 0; i < rects.size(); ++i) config.monitors[i].rect = rects[i];
  return config;
}

}  // namespace

void OpenBackendAndDesktop(World& w, const DesktopConfig& environment) {
  // The old back end is destroyed before the new one opens, so the two never exist at once.
  w.backend.reset();
  w.backend = OpenDisplayBackend();
  const std::vector<RECT> rects = w.backend->Monitors();
  // A back end that reports no monitors gets the environment's desktop instead.
  ApplyDesktop(w, rects.empty() ? environment : DesktopFromRects(rects));
  // Existing windows are replayed into the new back end and repainted, so it starts out showing
  // the same windows.
  for (auto& [key, window] : w.windows) {
    const HWND handle = reinterpret_cast<HWND>(key);
    w.backend->WindowChanged(BackendView(handle, window));
    if (window.visible) PaintWindow(w, window);
  }
}

WorldLock LockWorld() {
  World& w = TheWorld();
  WorldLock lock(w.lock);
  // ready is set before opening, so a nested LockWorld on this thread during opening, which the
  // recursive mutex allows, does not open again.
  if (!w.ready) {
    w.ready = true;
    OpenBackendAndDesktop(w, EnvironmentDesktop());
  }
  return lock;
}

bool RectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The overlap is built before out is written, so out may alias a or b. An empty overlap zeroes out
// and returns false.
bool IntersectRect(const RECT& a, const RECT& b, RECT* out) {
  const RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
  if (RectEmpty(r)) {
    *out = {0, 0, 0, 0};
    return false;
  }
  *out = r;
  return true;
}

RECT OffsetRect(const RECT& r, int32_t dx, int32_t dy) {
  // Adds in 64 bits and clamps, so offsets near the int32 edges saturate instead of wrapping:
  // INT32_MAX plus 10 stays INT32_MAX.
  auto add = [](int32_t a, int32_t b) {
    const int64_t s = int64_t{a} + b;
    return static_cast<int32_t>(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
  };
  return {add(r.left, dx), add(r.top, dy), add(r.right, dx), add(r.bottom, dy)};
}

WindowState* FindWindowState(World& w, HWND window) {
  auto it = w.windows.find(reinterpret_cast<uintptr_t>(window));
  return it == w.windows.end() ? nullptr : &it->second;
}

RECT ClientRectOnScreen(const WindowState& window) {
  const int32_t border = FrameBorder(window.style);
  const int32_t caption = FrameCaption(window.style);
  RECT c = window.window;
  // Insets by the border on the sides and by border plus caption at the top, but never past the
  // far edge. E.g. a framed window (0,0,100,100) has client (4,24,96,96); a window smaller than
  // its frame gets an empty client.
  c.left = static_cast<int32_t>(std::min<int64_t>(int64_t{c.left} + border, c.right));
  c.top = static_cast<int32_t>(std::min<int64_t>(int64_t{c.top} + border + caption, c.bottom));
  // Right and bottom never fall below the new left and top, so width and height stay non-negative.
  c.right = std::max(c.left, static_cast<int32_t>(int64_t{c.right} - border));
  c.bottom = std::max(c.top, static_cast<int32_t>(int64_t{c.bottom} - border));
  return c;
}

BackendWindow BackendView(HWND handle, const WindowState& window) {
  return {handle, window.title, ClientRectOnScreen(window), window.visible};
}

MonitorState* FindMonitor(World& w, HMONITOR monitor) {
  for (MonitorState& m : w.monitors) {
    // Linear search. Monitor handles are never reused, so a stale handle finds nothing.
    if (m.handle == monitor) return &m;
  }
  return nullptr;
}

MonitorState* MonitorByGuid(World& w, const GUID& guid) {
  for (MonitorState& m : w.monitors) {
    if (m.config.deviceGuid == guid) return &m;
  }
  return nullptr;
}

bool IsNonDisplayDevice(const World& w, const GUID& guid) {
  return std::find(w.nonDisplayDevices.begin(), w.nonDisplayDevices.end(), guid) != w.nonDisplayDevices.end();
}

// Made on first need. The pitch rounds width*4 bytes up to 32, e.g. width 100 gives 400, rounded
// to 416. An empty rectangle or a failed allocation returns null without caching, so the next call
// tries again.
Framebuffer* FramebufferOf(MonitorState& monitor) {
  if (monitor.framebuffer) return monitor.framebuffer.get();
  const RECT& r = monitor.config.rect;
  const int64_t width = int64_t{r.right} - r.left;
  const int64_t height = int64_t{r.bottom} - r.top;
  if (width <= 0 || height <= 0) return nullptr;
  const int64_t pitch = (width * 4 + 31) & ~int64_t{31};
  auto fb = std::make_shared<Framebuffer>();
  fb->memory = AllocateAligned(static_cast<uint64_t>(pitch) * static_cast<uint64_t>(height));
  if (!fb->memory) return nullptr;
  fb->width = static_cast<int32_t>(width);
  fb->height = static_cast<int32_t>(height);
  fb->pitch = static_cast<int32_t>(pitch);
  // A new framebuffer starts at the desktop colour, not at the zeroes of the allocation.
  for (int32_t y = 0; y < fb->height; ++y) std::fill_n(fb->Row(y), fb->width, kDesktopColour);
  monitor.framebuffer = std::move(fb);
  return monitor.framebuffer.get();
}

std::shared_ptr<DeviceState> DeviceFor(World& w, const GUID& guid) {
  // operator[] inserts an empty pointer for an unknown GUID, which is filled in next, so every
  // GUID yields a device.
  std::shared_ptr<DeviceState>& d = w.devices[guid];
  if (!d) {
    d = std::make_shared<DeviceState>();
    d->guid = guid;
  }
  return d;
}

void FillScreen(World& w, const RECT& screen, uint32_t colour) {
  for (MonitorState& m : w.monitors) {
    RECT part;
    if (!IntersectRect(screen, m.config.rect, &part)) continue;
    Framebuffer* fb = FramebufferOf(m);
    if (fb == nullptr) continue;
    // The overlap is moved into the monitor's own coordinates before its rows are filled.
    const RECT local = OffsetRect(part, -m.config.rect.left, -m.config.rect.top);
    for (int32_t y = local.top; y < local.bottom; ++y) {
      std::fill(fb->Row(y) + local.left, fb->Row(y) + local.right, colour);
    }
  }
}

namespace {

constexpr int32_t kMaxBackendSide = 16384;

}  // namespace

void RefreshWindows(World& w, const RECT& screen) {
  // Without a back end, or when it wants no pixels, nothing is copied.
  if (!w.backend || !w.backend->WantsPixels()) return;
  for (auto& [key, window] : w.windows) {
    if (!window.visible) continue;
    const RECT client = ClientRectOnScreen(window);
    RECT overlap;
    // A window is sent only if its client touches the changed area, but it is then sent whole, not
    // just the overlap.
    if (!IntersectRect(client, screen, &overlap)) continue;
    const int32_t width = client.right - client.left;
    const int32_t height = client.bottom - client.top;
    if (width > kMaxBackendSide || height > kMaxBackendSide) continue;  // no real window is that large
    // The buffer starts at 0, so parts of the client that lie off every monitor, or on a monitor
    // without a framebuffer yet, are sent as 0.
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    for (MonitorState& m : w.monitors) {
      RECT part;
      if (!IntersectRect(client, m.config.rect, &part) || !m.framebuffer) continue;
      const Framebuffer& fb = *m.framebuffer;
      for (int32_t y = part.top; y < part.bottom; ++y) {
        const uint32_t* row = fb.Row(y - m.config.rect.top);
        // Copies each row of the overlap into the buffer at the client-local offset; the pitch
        // handed on is the width in pixels.
        std::copy(row + (part.left - m.config.rect.left), row + (part.right - m.config.rect.left),
                  pixels.data() + static_cast<size_t>(y - client.top) * width + (part.left - client.left));
      }
    }
    w.backend->ClientPixels(reinterpret_cast<HWND>(key), width, height, pixels.data(), static_cast<size_t>(width));
  }
}

void PaintDesktop(World& w, const RECT& screen) {
  // Restores the desktop colour, then resends the windows overlapping the area; their contents are
  // not repainted here.
  FillScreen(w, screen, kDesktopColour);
  RefreshWindows(w, screen);
}

void PaintWindow(World& w, const WindowState& window) {
  const RECT client = ClientRectOnScreen(window);
  // A framed window first has its whole rectangle filled with the frame colour, then its caption
  // band drawn over it.
  if (HasFrame(window.style)) {
    FillScreen(w, window.window, 0x00C0C0C0);
    // The caption: under the top border, between the side borders.
    const int32_t captionTop =
        static_cast<int32_t>(std::max<int64_t>(window.window.top, int64_t{client.top} - kWindowCaption));
    // captionTop is clamped to the window's top, so on a short window the caption shrinks instead
    // of rising above it. E.g. window top 0 gives client top 24 and a caption from 0 to 24.
    const RECT inner{client.left, captionTop, client.right, client.top};
    FillScreen(w, inner, 0x00000080);
    // The title starts 4 pixels in and is centred vertically by the gap between caption height and
    // glyph rows.
    DrawScreenText(w, window.title, inner, int64_t{inner.left} + 4, int64_t{inner.top} + (kWindowCaption - kGlyphRows) / 2,
                   0x00FFFFFF);
  }
  // The client is cleared to 0 after the frame, then the whole window rectangle, frame included,
  // is sent to the back end.
  FillScreen(w, client, 0);
  RefreshWindows(w, window.window);
}

}  // namespace plat
