/*
 * Reads the platform clock's nanoseconds and scales them to the 10 MHz counter.
 */
#include "platform/win32/performance_counter.h"

#include "platform/clock/clock.h"

namespace plat {

bool QueryPerformanceCounter(int64_t* count) {
  if (count == nullptr) return false;
  *count = clock::Now() / (1'000'000'000 / kPerformanceFrequency);
  return true;
}

bool QueryPerformanceFrequency(int64_t* frequency) {
  if (frequency == nullptr) return false;
  *frequency = kPerformanceFrequency;
  return true;
}

int64_t GetSystemTimeAsFileTime() { return clock::SystemTime100ns(); }

}  // namespace plat
