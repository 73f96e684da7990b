// What the player library does when the process loads and unloads it.
#include "display_devices.h"
#include "platform/win32/library_entry.h"
#include "timing.h"

int DllMain(plat::HINSTANCE, uint32_t reason, void*) {
  switch (reason) {
    case plat::DLL_PROCESS_ATTACH:
      LoadDisplayDevices();
      InitTiming();
      break;
    case plat::DLL_PROCESS_DETACH:
      EndTimerPeriod();
      break;
    default:
      break;
  }
  return 1;
}

PLAT_LIBRARY_ENTRY(DllMain)
