// Internal: the desktop as the display services see it, copied out under its lock.
#pragma once

#include <vector>

#include "platform/display/monitors.h"

namespace plat {

struct DesktopMonitor {
  HMONITOR handle;
  MonitorConfig config;
};

struct DesktopSnapshot {
  std::vector<DesktopMonitor> monitors;
  std::vector<GUID> nonDisplayDevices;
};

DesktopSnapshot SnapshotDesktop();

}  // namespace plat
