// Internal: how waits block. Each waitable object guards its own state and the
// waits linked to it with its own spin lock; a waiting thread sleeps on its own
// wake word, and a change of an object wakes only that object's waiters, with
// no lock but the object's on the real clock.
//
// The wait lock (Lock()) guards the list of every thread inside a wait, the
// timers, and the virtual clock's bookkeeping of its workers. On a virtual
// clock every wait and every change of an object also holds it, so the clock
// knows exactly which workers are blocked and no wake slips past it; on the
// real clock a wait takes it only to enter and leave that list.
//
// Lock order: the wait lock, then a waiter's own evaluation lock, then object
// locks in address order. A destroyed object takes a waiter's evaluation lock
// only by trying, so that a wait never looks at an object being destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/clock/clock.h"
#include "platform/win32/wake_word.h"
#include "platform/win32/waitable.h"

namespace plat {

class WaitableTimer;

struct Waiter {
  WakeWord wake;
  SpinLock evaluating;  // held while the thread looks at its objects
  std::atomic<int64_t> timeoutDeadline{clock::kNever};  // from the caller's time-out
  std::atomic<bool> objectGone{false};                   // an object it names was destroyed
  // Guarded by the wait lock (and kept on a virtual clock only).
  int64_t wakeDeadline = clock::kNever;  // the time-out, or an earlier timer due time
  bool blocked = false;                  // asleep and not yet woken
  bool countedAsWorker = false;          // counted in the clock's blocked workers
  Waiter* prev = nullptr;  // list of every thread inside a wait
  Waiter* next = nullptr;
};

// Filled in when the wait first blocks; a wait keeps up to 64 on its stack.
// The list pointers are guarded by the object's lock.
struct WaitLink {
  Waiter* waiter;
  std::atomic<Waitable*> object;  // null once the object is destroyed
  WaitLink* prev;
  WaitLink* next;
};

// Holds an object's lock, and on a virtual clock the wait lock before it;
// the system calls of the wakes made meanwhile come after both are released.
class WaitGuard {
 public:
  explicit WaitGuard(const Waitable& object);
  ~WaitGuard();
  WaitGuard(const WaitGuard&) = delete;
  WaitGuard& operator=(const WaitGuard&) = delete;
  bool HoldsWaitLock() const { return waitLock_.owns_lock(); }

 private:
  WakeBatch batch_;  // first: it ends last
  const Waitable& object_;
  std::unique_lock<std::mutex> waitLock_;
};

struct WaitCore {
  static std::mutex& Lock();

  // The wait itself: deadline on the platform clock; count 0 is a plain sleep.
  static WaitResult Wait(Waitable* const* objects, size_t count, bool waitAll, int64_t deadline);

  // With the wait lock held: wakes w and takes it out of the clock's blocked workers.
  static void Unblock(Waiter& w);
  // With the object's guard held.
  static void WakeObject(Waitable& object, const WaitGuard& guard);
  static Waiter* FirstWaiter();

  // Virtual clock, with the wait lock held: the earliest deadline of a
  // blocked waiter, and waking those due.
  static int64_t EarliestDeadline();
  static void WakeDue(int64_t now);
  static void MaybeAutoAdvance();
  // Moves every wait and timer to a new source, keeping their remaining time.
  static void Rebase(int64_t oldNow, int64_t newNow);
  // After a change of source, with the wait lock held: every waiter looks again.
  static void WakeEveryone();

  // Workers: a new thread is registered by its creator (returns the clock
  // generation, 0 on the real clock), marks itself on start, and leaves when done.
  static uint64_t RegisterWorker();
  static void EnterWorker(uint64_t generation);
  static void LeaveWorker(uint64_t generation);
  static bool IsWorkerThread();

  static void AddTimer(WaitableTimer& timer);
  static void RemoveTimer(WaitableTimer& timer);

  static void ForgetObject(Waitable& object);

  // An object's own parts, for the wait (with the object's lock held).
  static SpinLock& ObjectLock(const Waitable& object) { return object.lock_; }
  static WaitLink*& FirstLink(Waitable& object) { return object.links_; }
  static bool IsSignaledFor(const Waitable& object, uint64_t self) { return object.IsSignaledFor(self); }
  static void Consume(Waitable& object, uint64_t self) { object.Consume(self); }
  static int64_t SignalDeadline(const Waitable& object) { return object.SignalDeadline(); }
};

}  // namespace plat
