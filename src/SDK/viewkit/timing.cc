#include "timing.h"

#include <atomic>

#include "platform/win32/performance_counter.h"
#include "platform/win32/timer_resolution.h"

namespace {

// Written by InitTiming while the library loads, read by every player thread.
std::atomic<uint32_t> g_ticksPerMs{1};
std::atomic<int64_t> g_baseCount{0};
std::atomic<uint32_t> g_timerResolution{0};
std::atomic<uint32_t> g_grantedResolution{0};  // 0: nothing to release

uint32_t ResolutionFor(const plat::TIMECAPS& caps) {
  const uint32_t adjustedMin = caps.wPeriodMin > 1 ? caps.wPeriodMin : 1;
  return adjustedMin < caps.wPeriodMax ? adjustedMin : caps.wPeriodMax;
}

}  // namespace

uint32_t Div64By32(uint32_t low, uint32_t high, uint32_t divisor) {
  if (divisor == 0) return 0xFFFFFFFFu;
  const uint64_t dividend = (static_cast<uint64_t>(high) << 32) | low;
  return static_cast<uint32_t>(dividend / divisor);
}

uint32_t InitTiming() {
  int64_t frequency = 0;
  plat::QueryPerformanceFrequency(&frequency);
  const uint64_t f = static_cast<uint64_t>(frequency);
  uint32_t ticksPerMs = Div64By32(static_cast<uint32_t>(f), static_cast<uint32_t>(f >> 32), 1000);
  g_ticksPerMs.store(ticksPerMs == 0 ? 1 : ticksPerMs, std::memory_order_relaxed);

  int64_t base = 0;
  plat::QueryPerformanceCounter(&base);
  g_baseCount.store(base, std::memory_order_relaxed);

  plat::TIMECAPS caps{};
  const bool capsRead = plat::timeGetDevCaps(&caps, sizeof caps) == plat::TIMERR_NOERROR;
  const uint32_t resolution = capsRead ? ResolutionFor(caps) : 0;
  g_timerResolution.store(resolution, std::memory_order_relaxed);
  const plat::MMRESULT result = plat::timeBeginPeriod(resolution);
  // Only a granted period may be ended again; a refused one would end someone else's.
  if (result == plat::TIMERR_NOERROR) g_grantedResolution.store(resolution, std::memory_order_relaxed);
  return result;
}

uint32_t EndTimerPeriod() {
  const uint32_t granted = g_grantedResolution.exchange(0, std::memory_order_relaxed);
  if (granted == 0) return plat::TIMERR_NOCANDO;
  return plat::timeEndPeriod(granted);
}

uint32_t NowMs() {
  int64_t count = 0;
  plat::QueryPerformanceCounter(&count);
  const uint64_t d = static_cast<uint64_t>(count) -
                     static_cast<uint64_t>(g_baseCount.load(std::memory_order_relaxed));
  const uint32_t ticksPerMs = g_ticksPerMs.load(std::memory_order_relaxed);
  // Reducing the high word first keeps the one division in 32 bits; the result
  // is (d / ticksPerMs) mod 2^32.
  const uint32_t high = static_cast<uint32_t>(d >> 32) % ticksPerMs;
  return Div64By32(static_cast<uint32_t>(d), high, ticksPerMs);
}

uint32_t TimerResolution() { return g_timerResolution.load(std::memory_order_relaxed); }
