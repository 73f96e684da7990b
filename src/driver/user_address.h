// A client's address as the records hand it over: the 32-bit value of a
// pointer into the client's view of a shared buffer.
#pragma once

#include <cstdint>

#include "platform/kernel/ntdef.h"

namespace capdrv {

inline ULONG UserAddressOf(const void* user) { return static_cast<ULONG>(reinterpret_cast<uintptr_t>(user)); }

}  // namespace capdrv
