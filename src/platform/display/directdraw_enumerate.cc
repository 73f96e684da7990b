/*
 * Enumerates DirectDraw devices to the caller's callback from a copy of the desktop taken once per
 * call. The primary driver comes first, with a null GUID and no monitor. Then, for each flag set,
 * one entry per monitor in snapshot order and one per non-display device follows, each with a name
 * numbered from 1. A callback that returns zero stops the enumeration, but the call still returns
 * DD_OK.
 */
#include "platform/display/directdraw_enumerate.h"

#include <cstdio>

#include "platform/display/desktop.h"

namespace plat {

HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, void* context, uint32_t flags) {
  constexpr uint32_t kKnownFlags = DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_NONDISPLAYDEVICES;
  // Any bit other than the two known flags rejects the call before the desktop is copied. Flags of
  // 0 report only the primary driver.
  if (callback == nullptr || (flags & ~kKnownFlags) != 0) return DDERR_INVALIDPARAMS;
  // A copy, so that the callback may use the display services.
  DesktopSnapshot desktop = SnapshotDesktop();

  // Both buffers are rewritten for every entry, so each string is good only for the callback that
  // receives it.
  char description[64] = "Primary Display Driver";
  char driver[64] = "display";
  if (callback(nullptr, description, driver, context, nullptr) == 0) return DD_OK;
  if (flags & DDENUM_ATTACHEDSECONDARYDEVICES) {
    for (size_t i = 0; i < desktop.monitors.size(); ++i) {
      std::snprintf(description, sizeof description, "Display adapter %zu", i + 1);
      std::snprintf(driver, sizeof driver, "\\\\.\\DISPLAY%zu", i + 1);
      // The GUID is copied into a local, so the callback gets a non-const pointer that cannot
      // change the snapshot. For example, the second monitor is reported as "Display adapter 2"
      // with driver \\.\DISPLAY2.
      GUID guid = desktop.monitors[i].config.deviceGuid;
      if (callback(&guid, description, driver, context, desktop.monitors[i].handle) == 0) return DD_OK;
    }
  }
  if (flags & DDENUM_NONDISPLAYDEVICES) {
    for (size_t i = 0; i < desktop.nonDisplayDevices.size(); ++i) {
      std::snprintf(description, sizeof description, "Non-display device %zu", i + 1);
      std::snprintf(driver, sizeof driver, "nondisplay%zu", i + 1);
      GUID guid = desktop.nonDisplayDevices[i];
      if (callback(&guid, description, driver, context, nullptr) == 0) return DD_OK;
    }
  }
  return DD_OK;
}

}  // namespace plat
