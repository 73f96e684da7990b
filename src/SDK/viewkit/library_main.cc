// What the player library does when the process loads and unloads it.
#include "library_main.h"

#include "display_devices.h"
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
