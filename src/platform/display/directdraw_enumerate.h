// DirectDrawEnumerateExA: reports the DirectDraw devices of the desktop. First
// the primary display driver, which has no GUID and no monitor; with
// DDENUM_ATTACHEDSECONDARYDEVICES then one device per monitor (its GUID and
// monitor), the primary monitor's too; with DDENUM_NONDISPLAYDEVICES then the
// devices that drive no display (a GUID, no monitor).
#pragma once

#include <cstdint>

#include "platform/display/guid.h"
#include "platform/display/monitors.h"
#include "platform/plat_export.h"

namespace plat {

using HRESULT = int32_t;
constexpr HRESULT DD_OK = 0;
constexpr HRESULT DDERR_INVALIDPARAMS = static_cast<HRESULT>(0x80070057);

constexpr uint32_t DDENUM_ATTACHEDSECONDARYDEVICES = 0x1;
constexpr uint32_t DDENUM_NONDISPLAYDEVICES = 0x4;

// Returns non-zero to go on enumerating. The strings are valid for the call.
using LPDDENUMCALLBACKEXA = int (*)(GUID* guid, char* description, char* driverName,
                                    void* context, HMONITOR monitor);

// DDERR_INVALIDPARAMS for a null callback or an unknown flag.
PLAT_API HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, void* context,
                                        uint32_t flags);

}  // namespace plat
