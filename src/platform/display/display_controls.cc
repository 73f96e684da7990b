/*
 * Implements the test and tool controls over the display layer's shared World. Each function holds
 * the world lock for its whole body; taking the lock also opens the back end and desktop on first
 * use. Per-device functions go through DeviceFor, so an unknown GUID creates that device's state
 * with default controls instead of failing.
 */
#include "platform/display/display_controls.h"

#include "platform/display/display_world.h"

namespace plat {

std::string DisplayBackendName() {
  WorldLock lock = LockWorld();
  return TheWorld().backend->Name();
}

void FlushDisplay() {
  // The back end's thread never takes the layer's lock, so waiting under it is safe
  // and keeps the back end from being replaced meanwhile.
  WorldLock lock = LockWorld();
  TheWorld().backend->Flush();
}

uint64_t DesktopGeneration() {
  WorldLock lock = LockWorld();
  return TheWorld().generation;
}

uint32_t ReadScreenPixel(int32_t x, int32_t y) {
  // Reads a one-pixel rectangle through ReadScreen, so a point off every monitor reads 0.
  const std::vector<uint32_t> one = ReadScreen({x, y, x + 1, y + 1});
  return one.empty() ? 0 : one[0];
}

std::vector<uint32_t> ReadScreen(const RECT& rect) {
  if (RectEmpty(rect)) return {};
  // Width and height are computed in 64 bits so wide rectangles do not wrap. The vector starts at
  // 0, so the parts of the rectangle that lie off every monitor read as 0.
  const int64_t width = int64_t{rect.right} - rect.left, height = int64_t{rect.bottom} - rect.top;
  std::vector<uint32_t> pixels(static_cast<size_t>(width * height), 0);
  WorldLock lock = LockWorld();
  for (MonitorState& m : TheWorld().monitors) {
    RECT part;
    // Each monitor fills only its overlap. FramebufferOf makes a missing framebuffer on the spot,
    // so an untouched monitor reads the desktop colour.
    if (!IntersectRect(rect, m.config.rect, &part)) continue;
    Framebuffer* fb = FramebufferOf(m);
    if (fb == nullptr) continue;
    for (int32_t y = part.top; y < part.bottom; ++y) {
      const uint32_t* row = fb->Row(y - m.config.rect.top);
      for (int32_t x = part.left; x < part.right; ++x) {
        // Screen coordinates become output and monitor-local indices, and the mask keeps
        // 0x00RRGGBB. E.g. rect at (100,50) and monitor at (1920,0): screen (1921,60) writes
        // output index 10*width+1821 from framebuffer row 60, column 1.
        pixels[static_cast<size_t>((y - rect.top) * width + (x - rect.left))] = row[x - m.config.rect.left] & 0xFFFFFF;
      }
    }
  }
  return pixels;
}

std::vector<PresentRecord> PresentLog() {
  WorldLock lock = LockWorld();
  // Copies the deque, so the returned vector does not depend on the lock.
  return {TheWorld().presents.begin(), TheWorld().presents.end()};
}

void ClearPresentLog() {
  WorldLock lock = LockWorld();
  TheWorld().presents.clear();
}

void SetDeviceControls(const GUID& device, const DeviceControls& controls) {
  WorldLock lock = LockWorld();
  DeviceFor(TheWorld(), device)->controls = controls;
}

DeviceControls GetDeviceControls(const GUID& device) {
  WorldLock lock = LockWorld();
  return DeviceFor(TheWorld(), device)->controls;
}

uint64_t VideoMemoryInUse(const GUID& device) {
  WorldLock lock = LockWorld();
  return DeviceFor(TheWorld(), device)->videoMemoryUsed;
}

void FailDisplayCall(const GUID& device, DisplayCall call, HRESULT result, uint32_t skip, int32_t times) {
  WorldLock lock = LockWorld();
  // Rules are appended, never replaced, and DeviceState::Fail checks them in the order they were
  // added.
  DeviceFor(TheWorld(), device)->failures.push_back({call, result, skip, times});
}

void ChangeDisplayMode(const GUID* device) {
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  if (device != nullptr) {
    // Bumping modeGeneration marks surfaces made under the older value as lost. With a null device
    // only devices that already exist are bumped.
    ++DeviceFor(w, *device)->modeGeneration;
    return;
  }
  for (auto& [guid, state] : w.devices) ++state->modeGeneration;
}

bool CloseWindowAsUser(HWND handle) {
  WorldLock lock = LockWorld();
  WindowState* window = FindWindowState(TheWorld(), handle);
  if (window == nullptr) return false;
  window->closedByUser = true;
  return true;
}

void ResetDisplayControls() {
  WorldLock lock = LockWorld();
  for (auto& [guid, state] : TheWorld().devices) {
    // Only controls and failure rules are reset; videoMemoryUsed and modeGeneration stay, so lost
    // surfaces stay lost.
    state->controls = DeviceControls{};
    state->failures.clear();
  }
}

}  // namespace plat
