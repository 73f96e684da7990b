// CoInitialize / CoUninitialize: there are no COM objects here, so all that is
// kept is each thread's count of initialisations, which must balance.
#pragma once

#include <cstdint>

#include "platform/plat_export.h"

namespace plat {

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;  // already initialised on this thread; still to be balanced
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

// S_OK for the thread's first, S_FALSE for each further one; E_INVALIDARG (and
// nothing counted) when reserved is not null.
PLAT_API HRESULT CoInitialize(void* reserved);
// Undoes one initialisation of the calling thread; one too many does nothing.
PLAT_API void CoUninitialize();
// The calling thread's initialisations not yet undone.
PLAT_API uint32_t ComInitializations();

}  // namespace plat
