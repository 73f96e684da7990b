#include "platform/display/monitors.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "platform/display/desktop.h"

namespace plat {

namespace {

constexpr int kMaxEnvironmentMonitors = 32;

struct Desktop {
  std::mutex lock;
  bool configured = false;
  uintptr_t nextHandle = 1;  // never reused, so stale handles stay invalid
  DesktopSnapshot current;
};

Desktop& TheDesktop() {
  static Desktop* desktop = new Desktop;  // never destroyed, like the rest of the layer
  return *desktop;
}

DesktopConfig EnvironmentDesktop() {
  int count = 1;
  if (const char* env = std::getenv("ZORV_MONITORS")) {
    char* end = nullptr;
    const long n = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && n >= 0 && n <= kMaxEnvironmentMonitors) count = static_cast<int>(n);
  }
  return SideBySideDesktop(count);
}

void ApplyLocked(Desktop& d, const DesktopConfig& config) {
  d.current.monitors.clear();
  for (const MonitorConfig& m : config.monitors) {
    d.current.monitors.push_back({reinterpret_cast<HMONITOR>(d.nextHandle++), m});
  }
  d.current.nonDisplayDevices = config.nonDisplayDevices;
  d.configured = true;
}

void EnsureConfiguredLocked(Desktop& d) {
  if (!d.configured) ApplyLocked(d, EnvironmentDesktop());
}

}  // namespace

DesktopConfig SideBySideDesktop(int monitors) {
  DesktopConfig config;
  for (int i = 0; i < monitors; ++i) {
    MonitorConfig m{};
    m.rect = {i * 1920, 0, (i + 1) * 1920, 1080};
    // "ZORV" "DD" then the monitor's number.
    m.deviceGuid = {0x5A4F5256, 0x4444, static_cast<uint16_t>(i), {0x80, 0, 0, 0, 0, 0, 0, 0}};
    m.deviceGuid.Data4[7] = static_cast<uint8_t>(i);
    config.monitors.push_back(m);
  }
  return config;
}

void ConfigureDesktop(const DesktopConfig& config) {
  Desktop& d = TheDesktop();
  std::lock_guard<std::mutex> lock(d.lock);
  ApplyLocked(d, config);
}

void ResetDesktop() {
  Desktop& d = TheDesktop();
  std::lock_guard<std::mutex> lock(d.lock);
  ApplyLocked(d, EnvironmentDesktop());
}

DesktopSnapshot SnapshotDesktop() {
  Desktop& d = TheDesktop();
  std::lock_guard<std::mutex> lock(d.lock);
  EnsureConfiguredLocked(d);
  return d.current;
}

std::vector<HMONITOR> DesktopMonitors() {
  std::vector<HMONITOR> handles;
  for (const DesktopMonitor& m : SnapshotDesktop().monitors) handles.push_back(m.handle);
  return handles;
}

bool GetMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
  if (monitor == nullptr || info == nullptr) return false;
  const DesktopSnapshot desktop = SnapshotDesktop();
  for (size_t i = 0; i < desktop.monitors.size(); ++i) {
    if (desktop.monitors[i].handle != monitor) continue;
    info->rcMonitor = desktop.monitors[i].config.rect;
    info->rcWork = info->rcMonitor;
    info->dwFlags = i == 0 ? MONITORINFOF_PRIMARY : 0;
    return true;
  }
  return false;
}

}  // namespace plat
