// QueryPerformanceCounter / QueryPerformanceFrequency and GetSystemTimeAsFileTime,
// read from the platform clock.
#pragma once

#include <cstdint>

#include "platform/plat_export.h"

namespace plat {

// The counter runs at 10 MHz (100-ns ticks of the platform clock).
constexpr int64_t kPerformanceFrequency = 10'000'000;

// False (and nothing written) for a null pointer.
PLAT_API bool QueryPerformanceCounter(int64_t* count);
PLAT_API bool QueryPerformanceFrequency(int64_t* frequency);

// 100-ns units since 1601-01-01 UTC: the base of absolute timer due times.
PLAT_API int64_t GetSystemTimeAsFileTime();

}  // namespace plat
