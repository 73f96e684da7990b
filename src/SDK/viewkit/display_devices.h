// The table of DirectDraw display devices, filled while the library loads and
// filled again when the desktop has changed since (a monitor configured after
// the load). Every player's display builds its devices from it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/display/directdraw_enumerate.h"

struct DisplayDeviceEntry {
  // All zero: the default DirectDraw device on the primary screen.
  constexpr DisplayDeviceEntry() : guid{}, monitor(nullptr) {}
  plat::GUID guid;
  plat::HMONITOR monitor;  // null for a device without a monitor
};

constexpr int32_t kMaxDisplayDevices = 15;

// The DirectDrawEnumerateExA callback: stores each device with a GUID, up to
// kMaxDisplayDevices; always goes on enumerating.
int EnumDisplayDeviceProc(plat::GUID* guid, char* description, char* driverName, void* context,
                          plat::HMONITOR monitor);
// Empties the table and enumerates every attached and non-display device into it.
void LoadDisplayDevices();

// The filled entries are 0 to count - 1; with a count of 0, entry 0 (all zero)
// stands for the default device.
int32_t DisplayDeviceCount();
const DisplayDeviceEntry& DisplayDeviceAt(int32_t index);

// The filled entries, the table first built again when the desktop changed
// since it was last filled. Safe on any thread.
std::vector<DisplayDeviceEntry> DisplayDevicesNow();
