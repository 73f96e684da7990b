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
// Whether a virtual clock is installed.
PLAT_API bool IsVirtual();

// The system time: 100-ns units since 1601-01-01 UTC, like a FILETIME. On the
// real source it is the wall clock (CLOCK_REALTIME), so it follows a clock
// that is set; on a virtual clock it is the clock's start wall time plus the
// virtual time elapsed since.
PLAT_API int64_t SystemTime100ns();

// 1970-01-01 UTC in system time.
constexpr int64_t kUnixEpochIn100ns = 116'444'736'000'000'000;
constexpr int64_t UnixSecondsToSystemTime(int64_t seconds) {
  return kUnixEpochIn100ns + seconds * 10'000'000;
}

// a + b for b >= 0, held at kNever instead of overflowing.
constexpr int64_t AddSaturated(int64_t a, int64_t b) { return b >= kNever - a ? kNever : a + b; }

}  // namespace plat::clock
