// Internal: the pieces a platform wait is built of. A pause for spin loops, a
// spin lock for the few-instruction holds of an object's state, and the word a
// waiting thread sleeps on in the futex, so that a wake costs a system call
// only when its thread really sleeps.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/plat_export.h"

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
  // Inside a WakeBatch the system call (if any) comes at the batch's end.
  void Wake();
  // Sleeps until a wake after sample, or until deadline (CLOCK_MONOTONIC ns,
  // INT64_MAX for none): false then. Spins briefly first.
  bool Sleep(uint32_t sample, int64_t deadline);

 private:
  std::atomic<uint32_t> word_{0};
};

// While one lives on a thread, the system calls of the thread's wakes wait
// for the outermost one to end: a waker declares it before it takes the
// locks its wakee will want, so that the woken thread does not find them
// still held (the kernel often runs the wakee on the waker's core at once,
// and the waker loses the core inside the wake). Only the system call waits:
// the word has changed already, so the wakee that looks in the meantime goes
// on without sleeping. The deferred call names nothing but the word's
// address; one whose owner has gone since wakes nobody, or wakes someone
// spuriously, which every futex sleeper allows for. A thread about to sleep
// makes its deferred calls first.
class PLAT_API WakeBatch {
 public:
  WakeBatch();
  ~WakeBatch();
  WakeBatch(const WakeBatch&) = delete;
  WakeBatch& operator=(const WakeBatch&) = delete;
  // Makes the calling thread's deferred wakes now.
  static void Flush();
};

}  // namespace plat
