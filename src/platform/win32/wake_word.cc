#include "platform/win32/wake_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>

namespace plat {

namespace {

constexpr unsigned kSpinsBeforeYield = 256;
// A wake that comes within this many pauses (a microsecond or two) costs no
// system call on either side.
constexpr unsigned kSpinsBeforeSleep = 128;
constexpr uint32_t kAsleep = 1;

// FUTEX_WAIT until *word changes from value or the absolute CLOCK_MONOTONIC
// deadline passes; false on time-out.
bool FutexWait(std::atomic<uint32_t>* word, uint32_t value, int64_t deadline) {
  timespec until{};
  timespec* limit = nullptr;
  if (deadline != INT64_MAX) {
    until.tv_sec = static_cast<time_t>(deadline / 1'000'000'000);
    until.tv_nsec = static_cast<long>(deadline % 1'000'000'000);
    limit = &until;
  }
  // BITSET takes an absolute time on CLOCK_MONOTONIC.
  const long r = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET_PRIVATE,
                         value, limit, nullptr, FUTEX_BITSET_MATCH_ANY);
  return !(r == -1 && errno == ETIMEDOUT);
}

void FutexWakeOne(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

void SpinLock::WaitWhileHeld() const {
  for (unsigned wait = 0; held_.load(std::memory_order_relaxed); ++wait) {
    if (wait < kSpinsBeforeYield) SpinPause();
    else std::this_thread::yield();
  }
}

void WakeWord::Wake() {
  if (word_.fetch_add(2, std::memory_order_acq_rel) & kAsleep) FutexWakeOne(&word_);
}

bool WakeWord::Sleep(uint32_t sample, int64_t deadline) {
  for (unsigned i = 0; i < kSpinsBeforeSleep; ++i) {
    if (word_.load(std::memory_order_acquire) != sample) return true;
    SpinPause();
  }
  uint32_t expected = sample;
  if (!word_.compare_exchange_strong(expected, sample | kAsleep, std::memory_order_acq_rel)) return true;
  for (;;) {
    const bool timedOut = !FutexWait(&word_, sample | kAsleep, deadline);
    if (word_.load(std::memory_order_acquire) != (sample | kAsleep)) break;
    if (!timedOut) continue;  // spurious
    expected = sample | kAsleep;
    if (word_.compare_exchange_strong(expected, sample, std::memory_order_acq_rel)) return false;
    break;  // woken just now
  }
  word_.fetch_and(~kAsleep, std::memory_order_acq_rel);
  return true;
}

}  // namespace plat
