/*
 * Implements the timer-resolution calls as bookkeeping alone. One process-wide record, guarded by
 * its mutex, holds the reported capabilities and a count of unended begins per period. Begin
 * checks a period against the capabilities and counts it up, end counts it down, and the test
 * hooks replace or restore the capabilities.
 */
#include "platform/win32/timer_resolution.h"

#include <map>
#include <mutex>

namespace plat {

namespace {

constexpr TIMECAPS kDefaultCaps{1, 1'000'000};

struct TimerDevice {
  std::mutex lock;
  bool capsReadable = true;
  TIMECAPS caps = kDefaultCaps;
  std::map<uint32_t, uint32_t> begins;  // period -> begins not yet ended
};

// Never destroyed: a library's unload hook may end its period after static
// destructors have run.
TimerDevice& Device() {
  static TimerDevice* device = new TimerDevice;
  return *device;
}

}  // namespace

MMRESULT timeGetDevCaps(TIMECAPS* caps, uint32_t size) {
  // A record size smaller than TIMECAPS is refused before the lock is taken.
  if (caps == nullptr || size < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  TimerDevice& d = Device();
  std::lock_guard<std::mutex> lock(d.lock);
  if (!d.capsReadable) return TIMERR_NOCANDO;
  *caps = d.caps;
  return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(uint32_t periodMs) {
  TimerDevice& d = Device();
  std::lock_guard<std::mutex> lock(d.lock);
  // The period is checked against the device, readable or not.
  if (periodMs == 0 || periodMs < d.caps.wPeriodMin || periodMs > d.caps.wPeriodMax) {
    return TIMERR_NOCANDO;
  }
  // Begins of one period stack: beginning 5 twice leaves a count of 2, which needs two ends.
  ++d.begins[periodMs];
  return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(uint32_t periodMs) {
  TimerDevice& d = Device();
  std::lock_guard<std::mutex> lock(d.lock);
  auto it = d.begins.find(periodMs);
  if (it == d.begins.end()) return TIMERR_NOCANDO;
  // The entry is erased at zero, so a further end of that period fails.
  if (--it->second == 0) d.begins.erase(it);
  return TIMERR_NOERROR;
}

void SetTimerDevCapsForTest(const TIMECAPS* caps) {
  TimerDevice& d = Device();
  std::lock_guard<std::mutex> lock(d.lock);
  // Null makes the capabilities unreadable but keeps the last values, which timeBeginPeriod still
  // checks against.
  d.capsReadable = caps != nullptr;
  if (caps != nullptr) d.caps = *caps;
}

void ResetTimerDevCaps() { SetTimerDevCapsForTest(&kDefaultCaps); }

uint32_t TimerPeriodBegins(uint32_t periodMs) {
  TimerDevice& d = Device();
  std::lock_guard<std::mutex> lock(d.lock);
  auto it = d.begins.find(periodMs);
  return it == d.begins.end() ? 0 : it->second;
}

}  // namespace plat
