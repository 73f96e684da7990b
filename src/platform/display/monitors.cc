/*
 * Builds and installs the desktop's monitor list: EnvironmentDesktop turns the environment's count
 * into a config, SideBySideDesktop lays that many monitors out in a row, and ApplyDesktop replaces
 * the World's monitors and repaints every visible window. The public entry points take the world
 * lock before touching TheWorld, and ApplyDesktop expects that lock to be held already.
 * GetMonitorInfo reports the monitor at index 0 as primary, so the order of the config decides
 * which monitor that is.
 */
#include "platform/display/monitors.h"

#include <cstdint>
#include <cstdlib>

#include "platform/display/desktop.h"
#include "platform/display/display_world.h"

namespace plat {

namespace {

constexpr int kMaxEnvironmentMonitors = 32;

}  // namespace

DesktopConfig EnvironmentDesktop() {
  int count = 1;
  if (const char* env = std::getenv("ZORV_MONITORS")) {
    char* end = nullptr;
    const long n = std::strtol(env, &end, 10);
    // Only a whole decimal string from 0 to 32 is taken; empty text, trailing characters or an
    // out-of-range value keep one monitor. For example "3" gives three monitors and "3x" gives
    // one.
    if (end != env && *end == '\0' && n >= 0 && n <= kMaxEnvironmentMonitors) count = static_cast<int>(n);
  }
  return SideBySideDesktop(count);
}

void ApplyDesktop(World& w, const DesktopConfig& config) {
  w.monitors.clear();
  for (const MonitorConfig& m : config.monitors) {
    // Handles come from a counter that only grows, so a handle from an earlier desktop never
    // matches a monitor of the new one; the third member starts null.
    w.monitors.push_back({reinterpret_cast<HMONITOR>(w.nextMonitorHandle++), m, nullptr});
  }
  w.nonDisplayDevices = config.nonDisplayDevices;
  ++w.generation;
  for (auto& [key, window] : w.windows) {
    // Visible windows are repainted against the new monitor list.
    if (window.visible) PaintWindow(w, window);
  }
}

DesktopConfig SideBySideDesktop(int monitors) {
  DesktopConfig config;
  for (int i = 0; i < monitors; ++i) {
    MonitorConfig m{};
    // Monitor i covers x from i*1920 to (i+1)*1920; for i = 2 that is {3840, 0, 5760, 1080}.
    m.rect = {i * 1920, 0, (i + 1) * 1920, 1080};
    // "ZORV" "DD" then the monitor's number.
    m.deviceGuid = {0x5A4F5256, 0x4444, static_cast<uint16_t>(i), {0x80, 0, 0, 0, 0, 0, 0, 0}};
    // Data3 and the last byte both carry the index, so every monitor's GUID differs from the
    // others.
    m.deviceGuid.Data4[7] = static_cast<uint8_t>(i);
    config.monitors.push_back(m);
  }
  return config;
}

void ConfigureDesktop(const DesktopConfig& config) {
  WorldLock lock = LockWorld();
  ApplyDesktop(TheWorld(), config);
}

void ResetDesktop() {
  WorldLock lock = LockWorld();
  OpenBackendAndDesktop(TheWorld(), EnvironmentDesktop());
}

DesktopSnapshot SnapshotDesktop() {
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  DesktopSnapshot snapshot;
  // Copied while the lock is held, so callers can read the snapshot after it is released.
  for (const MonitorState& m : w.monitors) snapshot.monitors.push_back({m.handle, m.config});
  snapshot.nonDisplayDevices = w.nonDisplayDevices;
  return snapshot;
}

std::vector<HMONITOR> DesktopMonitors() {
  std::vector<HMONITOR> handles;
  for (const DesktopMonitor& m : SnapshotDesktop().monitors) handles.push_back(m.handle);
  return handles;
}

bool GetMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
  if (monitor == nullptr || info == nullptr) return false;
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  for (size_t i = 0; i < w.monitors.size(); ++i) {
    if (w.monitors[i].handle != monitor) continue;
    info->rcMonitor = w.monitors[i].config.rect;
    // The work area is the whole monitor.
    info->rcWork = info->rcMonitor;
    info->dwFlags = i == 0 ? MONITORINFOF_PRIMARY : 0;
    return true;
  }
  return false;
}

}  // namespace plat
