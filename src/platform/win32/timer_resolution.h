// The multimedia timer resolution calls: timeGetDevCaps, timeBeginPeriod and
// timeEndPeriod. Our waits already run to the clock's precision, so beginning a
// period changes nothing but its bookkeeping: each value begun must be ended
// once, and ending one that was not begun fails.
#pragma once

#include <cstdint>

#include "platform/plat_export.h"

namespace plat {

using MMRESULT = uint32_t;
constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT TIMERR_NOCANDO = 97;

struct TIMECAPS {
  uint32_t wPeriodMin;  // milliseconds
  uint32_t wPeriodMax;
};

// The device's capabilities (1 to 1,000,000 ms unless a test says otherwise);
// TIMERR_NOCANDO for a null record or when they are made unreadable.
PLAT_API MMRESULT timeGetDevCaps(TIMECAPS* caps, uint32_t size);
// TIMERR_NOCANDO for a period outside the capabilities.
PLAT_API MMRESULT timeBeginPeriod(uint32_t periodMs);
// TIMERR_NOCANDO for a period with no begin left to end.
PLAT_API MMRESULT timeEndPeriod(uint32_t periodMs);

// For tests: the capabilities the device reports (null: they cannot be read),
// back to the default, and how many begins of a period are not yet ended.
PLAT_API void SetTimerDevCapsForTest(const TIMECAPS* caps);
PLAT_API void ResetTimerDevCaps();
PLAT_API uint32_t TimerPeriodBegins(uint32_t periodMs);

}  // namespace plat
