#include "platform/win32/waitable_timer.h"

#include <mutex>

#include "platform/clock/clock.h"
#include "platform/win32/wait_core.h"

namespace plat {

WaitableTimer::WaitableTimer() {
  std::lock_guard<std::mutex> lock(WaitCore::Lock());
  WaitCore::AddTimer(*this);
}

WaitableTimer::~WaitableTimer() {
  UnlinkFromWaits();
  std::lock_guard<std::mutex> lock(WaitCore::Lock());
  WaitCore::RemoveTimer(*this);
}

bool WaitableTimer::Set(int64_t dueTime) {
  WaitGuard guard(*this);
  const int64_t now = clock::Now();
  if (dueTime < 0) {
    // -INT64_MIN does not exist; that far off is "never" all the same.
    const int64_t units = dueTime == INT64_MIN ? INT64_MAX : -dueTime;
    const int64_t wholeUs = units / 10;
    dueNs_ = wholeUs > clock::kNever / 1000 ? clock::kNever
                                            : clock::AddSaturated(now, wholeUs * 1000);
  } else {
    // Absolute: the distance from the system time now, in whole microseconds.
    const int64_t fromNow100 = dueTime - clock::SystemTime100ns();
    const int64_t fromNowUs = fromNow100 / 10;
    if (fromNowUs <= 0) {
      dueNs_ = now;
    } else {
      dueNs_ = fromNowUs > clock::kNever / 1000 ? clock::kNever
                                                : clock::AddSaturated(now, fromNowUs * 1000);
    }
  }
  armed_ = true;
  WakeWaiters(guard);  // they wait for the new due time now
  return true;
}

bool WaitableTimer::IsSignaledFor(uint64_t) const { return armed_ && clock::Now() >= dueNs_; }

void WaitableTimer::Consume(uint64_t) { armed_ = false; }

int64_t WaitableTimer::SignalDeadline() const { return armed_ ? dueNs_ : clock::kNever; }

}  // namespace plat
