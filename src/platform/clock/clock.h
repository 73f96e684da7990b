// The process-wide time source. Every wait time-out, waitable timer, Sleep and
// the performance counter read their time here, so that a test can swap the
// real source (CLOCK_MONOTONIC) for a virtual one (virtual_clock.h).
#pragma once

#include <cstdint>

#include "platform/plat_export.h"

namespace plat::clock {

// Nanoseconds; kNever stands for "no deadline".
constexpr int64_t kNever = INT64_MAX;
constexpr int64_t kNsPerMs = 1'000'000;

// Now on the installed source: CLOCK_MONOTONIC, or the virtual clock's time.
PLAT_API int64_t Now();

// The system time (100-ns units since 1601, like a FILETIME) that goes with
// Now(): it moves with the installed source, so absolute timer due times and
// relative ones agree.
PLAT_API int64_t SystemTime100ns();

// a + b for b >= 0, held at kNever instead of overflowing.
constexpr int64_t AddSaturated(int64_t a, int64_t b) { return b >= kNever - a ? kNever : a + b; }

}  // namespace plat::clock
