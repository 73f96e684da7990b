#include "cardmodel/activity_thread.h"

#include "platform/clock/clock.h"
#include "platform/win32/wake_word.h"

namespace cardmodel {

namespace {

// The encoder's own time (tens of microseconds to a few hundred) and the
// host's answer to an interrupt mostly fall within this.
constexpr int64_t kSpinSpanNs = 100'000;

}  // namespace

ActivityThread::ActivityThread(std::function<int64_t(int64_t)> step) : step_(std::move(step)) {
  thread_ = std::make_unique<plat::Thread>([this] { return Run(); });
}

ActivityThread::~ActivityThread() {
  stopping_ = true;
  wake_.Set();
  thread_.reset();
}

// Paired with Run: either the thread sees the change before it sleeps, or
// this sees it sleeping.
void ActivityThread::Wake() {
  changed_.store(true);
  if (sleeping_.load()) wake_.Set();
}

bool ActivityThread::SpinFor(int64_t now, int64_t next) const {
  const int64_t end = now + kSpinSpanNs;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (changed_.load(std::memory_order_relaxed) || stopping_.load(std::memory_order_relaxed)) return true;
      plat::SpinPause();
    }
    const int64_t t = plat::clock::Now();
    if (t >= next) return true;
    if (t >= end) return false;
  }
}

uint32_t ActivityThread::Run() {
  while (!stopping_) {
    changed_.store(false);  // what changes from here on is looked at next round
    const int64_t now = plat::clock::Now();
    const int64_t next = step_(now);
    if (stopping_) break;
    // On a virtual clock the thread blocks in the platform's waits only, so
    // that the clock sees it.
    if (!plat::clock::IsVirtual() && SpinFor(now, next)) continue;
    sleeping_.store(true);
    if (changed_.load() || stopping_) {
      sleeping_.store(false);
      continue;
    }
    if (next == plat::clock::kNever) {
      plat::WaitForSingleObject(wake_, plat::kInfinite);
    } else {
      const int64_t from = plat::clock::Now();
      // Whole microseconds, rounded up: the timer never fires before the deadline.
      const int64_t us = next > from ? (next - from + 999) / 1000 : 0;
      timer_.Set(-(us * 10));
      plat::WaitForMultipleObjects({&wake_, &timer_}, false, plat::kInfinite);
    }
    sleeping_.store(false);
  }
  return 0;
}

}  // namespace cardmodel
