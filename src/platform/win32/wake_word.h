// Internal: the pieces a platform wait is built of. A pause for spin loops, a
// spin lock for the few-instruction holds of an object's state, and the word a
// waiting thread sleeps on in the futex, so that a wake costs a system call
// only when its thread really sleeps.
#pragma once

#include <atomic>
#include <cstdint>

namespace plat {

inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Holds end within a few hundred pauses; past that the holder may have lost
// its core (more threads than cores), so the core is given up now and then.
class SpinLock {
 public:
  bool try_lock() { return !held_.exchange(true, std::memory_order_acquire); }
  void lock() {
    while (!try_lock()) WaitWhileHeld();
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  void WaitWhileHeld() const;
  std::atomic<bool> held_{false};
};

// One thread sleeps on it; any thread wakes it. The owner samples the word,
// looks at what it waits for, and sleeps only if nobody woke it since the
// sample, so a wake between the look and the sleep is never lost. Each wake
// adds 2; bit 0 says the owner is in the futex (only then does a wake make a
// system call).
class WakeWord {
 public:
  uint32_t Sample() const { return word_.load(std::memory_order_acquire); }
  void Wake();
  // Sleeps until a wake after sample, or until deadline (CLOCK_MONOTONIC ns,
  // INT64_MAX for none): false then. Spins briefly first.
  bool Sleep(uint32_t sample, int64_t deadline);

 private:
  std::atomic<uint32_t> word_{0};
};

}  // namespace plat
