#include "platform/win32/critical_section.h"

#include "platform/win32/thread_key.h"
#include "platform/win32/wake_word.h"

namespace plat {

namespace {

// Tries before blocking: a section is mostly held for a few instructions.
constexpr int kSpinTries = 64;

}  // namespace

CriticalSection::CriticalSection() = default;
CriticalSection::~CriticalSection() = default;

void CriticalSection::EnterHeldOrContended(uint64_t self, uint64_t seen) {
  // Only this thread ever writes its own key into the word.
  if ((seen & ~kWaiterMark) == self) {
    ++recursion_;
    return;
  }
  EnterContended(self);
}

void CriticalSection::WakeWaiter() { released_.Set(); }

void CriticalSection::EnterContended(uint64_t self) {
  for (int i = 0; i < kSpinTries; ++i) {
    uint64_t seen = 0;
    if (word_.load(std::memory_order_relaxed) == 0 &&
        word_.compare_exchange_weak(seen, self, std::memory_order_acquire,
                                    std::memory_order_relaxed)) {
      recursion_ = 1;
      return;
    }
    SpinPause();
  }
  // A thread blocks only once the word carries the waiter mark: the Leave
  // that frees the section then sets the event, and the auto-reset event
  // keeps that signal for a wait that has not begun. Taking the section after
  // a wait keeps the mark, as other threads may still be waiting; a section
  // taken meanwhile without it is marked again before the next wait.
  uint64_t seen = word_.load(std::memory_order_relaxed);
  while (true) {
    if (seen == 0) {
      if (word_.compare_exchange_weak(seen, self | kWaiterMark, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
        break;
      }
      continue;
    }
    if ((seen & kWaiterMark) == 0 &&
        !word_.compare_exchange_weak(seen, seen | kWaiterMark, std::memory_order_relaxed,
                                     std::memory_order_relaxed)) {
      continue;
    }
    WaitForSingleObject(released_, kInfinite);
    seen = word_.load(std::memory_order_relaxed);
  }
  recursion_ = 1;
}

bool CriticalSection::TryEnter() {
  const uint64_t self = HeldBySelf();
  uint64_t seen = 0;
  if (word_.compare_exchange_strong(seen, self, std::memory_order_acquire,
                                    std::memory_order_relaxed)) {
    recursion_ = 1;
    return true;
  }
  if ((seen & ~kWaiterMark) != self) return false;
  ++recursion_;
  return true;
}

}  // namespace plat
