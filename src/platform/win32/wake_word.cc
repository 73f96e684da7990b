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

// The calling thread's open batches and the wakes they defer.
struct Deferred {
  static constexpr int kCapacity = 16;
  int depth = 0;
  int count = 0;
  std::atomic<uint32_t>* words[kCapacity] = {};
};
// Initial-exec and constant-initialised: every register access opens a batch,
// so neither a look-up call nor a first-use guard.
[[gnu::tls_model("initial-exec")]] constinit thread_local Deferred deferred;

}  // namespace

WakeBatch::WakeBatch() { ++deferred.depth; }

WakeBatch::~WakeBatch() {
  if (--deferred.depth == 0) Flush();
}

void WakeBatch::Flush() {
  // A wake may come from inside another (a destructor's), so take each off first.
  while (deferred.count > 0) FutexWakeOne(deferred.words[--deferred.count]);
}

void SpinLock::WaitWhileHeld() const {
  for (unsigned wait = 0; held_.load(std::memory_order_relaxed); ++wait) {
    if (wait < kSpinsBeforeYield) SpinPause();
    else std::this_thread::yield();
  }
}

void WakeWord::Wake() {
  if (!(word_.fetch_add(2, std::memory_order_acq_rel) & kAsleep)) return;
  if (deferred.depth == 0) {
    FutexWakeOne(&word_);
  } else {
    if (deferred.count == Deferred::kCapacity) WakeBatch::Flush();
    deferred.words[deferred.count++] = &word_;
  }
}

bool WakeWord::Sleep(uint32_t sample, int64_t deadline) {
  WakeBatch::Flush();  // whoever they wake may be the one to wake this thread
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
