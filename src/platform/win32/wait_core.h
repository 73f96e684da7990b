// Internal: the one lock that guards every waitable object, the threads blocked
// on them, and the virtual clock's bookkeeping of its workers. A waiting thread
// has its own condition variable and is linked into each object it names, so a
// change wakes only the waiters of that object.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/clock/clock.h"
#include "platform/win32/waitable.h"

namespace plat {

class WaitableTimer;

struct Waiter {
  std::condition_variable wake;
  int64_t timeoutDeadline = clock::kNever;  // from the caller's time-out
  int64_t wakeDeadline = clock::kNever;     // that, or an earlier timer due time
  bool blocked = false;           // asleep and not yet woken
  bool countedAsWorker = false;   // counted in the clock's blocked workers
  bool objectGone = false;        // an object it names was destroyed
  Waiter* prev = nullptr;         // list of every thread inside a wait
  Waiter* next = nullptr;
};

// Filled in when the wait first blocks; a wait keeps up to 64 on its stack.
struct WaitLink {
  Waiter* waiter;
  Waitable* object;  // null once the object is destroyed
  WaitLink* prev;
  WaitLink* next;
};

struct WaitCore {
  static std::mutex& Lock();

  // The wait itself: deadline on the platform clock; count 0 is a plain sleep.
  static WaitResult Wait(Waitable* const* objects, size_t count, bool waitAll, int64_t deadline);

  // All below with the lock held.
  static void Unblock(Waiter& w);
  static void WakeObject(Waitable& object);
  static void WakeEveryone();
  static void ForgetObject(Waitable& object);
  static Waiter* FirstWaiter();

  // Virtual clock: the earliest deadline of a blocked waiter, and waking those due.
  static int64_t EarliestDeadline();
  static void WakeDue(int64_t now);
  static void MaybeAutoAdvance();
  // Moves every wait and timer to a new source, keeping their remaining time.
  static void Rebase(int64_t oldNow, int64_t newNow);

  // Workers: a new thread is registered by its creator (returns the clock
  // generation, 0 on the real clock), marks itself on start, and leaves when done.
  static uint64_t RegisterWorker();
  static void EnterWorker(uint64_t generation);
  static void LeaveWorker(uint64_t generation);
  static bool IsWorkerThread();

  static void AddTimer(WaitableTimer& timer);
  static void RemoveTimer(WaitableTimer& timer);

 private:
  static void Block(Waiter& w, std::unique_lock<std::mutex>& lock);
  static bool TrySatisfy(Waitable* const* objects, size_t count, bool waitAll, uint64_t self,
                         WaitResult* result);
};

}  // namespace plat
