#include "cardmodel/activity_thread.h"

#include "platform/clock/clock.h"

namespace cardmodel {

ActivityThread::ActivityThread(std::function<int64_t(int64_t)> step) : step_(std::move(step)) {
  thread_ = std::make_unique<plat::Thread>([this] { return Run(); });
}

ActivityThread::~ActivityThread() {
  stopping_ = true;
  wake_.Set();
  thread_.reset();
}

uint32_t ActivityThread::Run() {
  while (!stopping_) {
    const int64_t now = plat::clock::Now();
    const int64_t next = step_(now);
    if (stopping_) break;
    if (next == plat::clock::kNever) {
      plat::WaitForSingleObject(wake_, plat::kInfinite);
      continue;
    }
    // Whole microseconds, rounded up: the timer never fires before the deadline.
    const int64_t us = next > now ? (next - now + 999) / 1000 : 0;
    timer_.Set(-(us * 10));
    plat::WaitForMultipleObjects({&wake_, &timer_}, false, plat::kInfinite);
  }
  return 0;
}

}  // namespace cardmodel
