#include "display_devices.h"

#include <array>

#include "platform/display/display_controls.h"
#include "zorv_lock.h"

namespace {

// Constant-initialised, so it is zero before any load hook runs.
std::array<DisplayDeviceEntry, kMaxDisplayDevices + 1> g_devices;
int32_t g_deviceCount = 0;
uint64_t g_desktopGeneration = 0;  // of the desktop the table was filled from

// Made on first use and destroyed when the library unloads.
ZORVCritSec& TableLock() {
  static ZORVCritSec lock;
  return lock;
}

}  // namespace

int EnumDisplayDeviceProc(plat::GUID* guid, char*, char*, void*, plat::HMONITOR monitor) {
  // The primary display driver comes without a GUID; its monitor's device follows with one.
  if (guid == nullptr || g_deviceCount >= kMaxDisplayDevices) return 1;
  g_devices[g_deviceCount].guid = *guid;
  g_devices[g_deviceCount].monitor = monitor;
  ++g_deviceCount;
  return 1;
}

void LoadDisplayDevices() {
  ZORVAutoLock lock(&TableLock());
  g_desktopGeneration = plat::DesktopGeneration();
  g_devices.fill(DisplayDeviceEntry());
  g_deviceCount = 0;
  plat::DirectDrawEnumerateExA(EnumDisplayDeviceProc, nullptr,
                               plat::DDENUM_ATTACHEDSECONDARYDEVICES | plat::DDENUM_NONDISPLAYDEVICES);
}

int32_t DisplayDeviceCount() { return g_deviceCount; }

const DisplayDeviceEntry& DisplayDeviceAt(int32_t index) {
  if (index < 0 || index > kMaxDisplayDevices) index = 0;
  return g_devices[index];
}

std::vector<DisplayDeviceEntry> DisplayDevicesNow() {
  ZORVAutoLock lock(&TableLock());
  if (plat::DesktopGeneration() != g_desktopGeneration) LoadDisplayDevices();
  return std::vector<DisplayDeviceEntry>(g_devices.begin(), g_devices.begin() + g_deviceCount);
}
