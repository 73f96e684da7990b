#include "platform/win32/critical_section.h"

namespace plat {

namespace {

// Tries before blocking: a section is mostly held for a few instructions.
constexpr int kSpinTries = 64;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

CriticalSection::CriticalSection() = default;
CriticalSection::~CriticalSection() = default;

bool CriticalSection::TryTake(uint64_t self) {
  uint64_t expected = 0;
  return owner_.compare_exchange_strong(expected, self);
}

void CriticalSection::Enter() {
  const uint64_t self = CurrentThreadKey();
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++recursion_;
    return;
  }
  for (int i = 0; i < kSpinTries; ++i) {
    if (owner_.load(std::memory_order_relaxed) == 0 && TryTake(self)) {
      recursion_ = 1;
      return;
    }
    CpuRelax();
  }
  // Counted as waiting before the last try: a Leave that frees the section
  // after that try sees the count and sets the event (all sequentially
  // consistent), and the auto-reset event keeps that signal for our wait.
  waiting_.fetch_add(1);
  while (!TryTake(self)) WaitForSingleObject(released_, kInfinite);
  waiting_.fetch_sub(1);
  recursion_ = 1;
}

bool CriticalSection::TryEnter() {
  const uint64_t self = CurrentThreadKey();
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++recursion_;
    return true;
  }
  if (!TryTake(self)) return false;
  recursion_ = 1;
  return true;
}

void CriticalSection::Leave() {
  if (owner_.load(std::memory_order_relaxed) != CurrentThreadKey()) return;
  if (--recursion_ > 0) return;
  owner_.store(0);
  if (waiting_.load() != 0) released_.Set();
}

}  // namespace plat
