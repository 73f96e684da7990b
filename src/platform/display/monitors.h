// The desktop's monitors. There is one 1920x1080 monitor unless the environment
// (ZORV_MONITORS=n: n such monitors side by side, 0 to 32) or a test
// (ConfigureDesktop) says otherwise. The first monitor is the primary one.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/display/guid.h"
#include "platform/plat_export.h"

namespace plat {

struct HMONITOR__;
using HMONITOR = HMONITOR__*;

struct RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

constexpr uint32_t MONITORINFOF_PRIMARY = 1;

struct MONITORINFO {
  RECT rcMonitor;
  RECT rcWork;
  uint32_t dwFlags;  // MONITORINFOF_PRIMARY
};

struct MonitorConfig {
  RECT rect;
  GUID deviceGuid;  // of the DirectDraw device that drives it
};

struct DesktopConfig {
  std::vector<MonitorConfig> monitors;
  std::vector<GUID> nonDisplayDevices;  // DirectDraw devices without a monitor
};

// n monitors of 1920x1080 side by side, with distinct device GUIDs.
PLAT_API DesktopConfig SideBySideDesktop(int monitors);
// Replaces the desktop; handles of the old monitors become invalid.
PLAT_API void ConfigureDesktop(const DesktopConfig& config);
// The desktop as the environment gives it.
PLAT_API void ResetDesktop();

// The monitors in desktop order (the primary first).
PLAT_API std::vector<HMONITOR> DesktopMonitors();
// False for a handle that is not a monitor of the desktop.
PLAT_API bool GetMonitorInfo(HMONITOR monitor, MONITORINFO* info);

}  // namespace plat
