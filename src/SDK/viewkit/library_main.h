// The player library's entry routine, run by its load and unload hooks.
#pragma once

#include <cstdint>

#include "platform/win32/library_entry.h"

// Loading: fills the display-device table, then InitTiming. Unloading:
// EndTimerPeriod. Always 1 (TRUE): the load never fails.
int DllMain(plat::HINSTANCE instance, uint32_t reason, void* reserved);
