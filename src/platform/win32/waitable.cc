#include "platform/win32/waitable.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/clock/clock_state.h"
#include "platform/win32/wait_core.h"

namespace plat {

namespace {

Waiter* g_waiters = nullptr;  // every thread inside a wait; guarded by the wait lock

void Enlist(Waiter& w) {
  w.next = g_waiters;
  if (g_waiters != nullptr) g_waiters->prev = &w;
  g_waiters = &w;
}

void Delist(Waiter& w) {
  if (w.prev != nullptr) w.prev->next = w.next;
  else g_waiters = w.next;
  if (w.next != nullptr) w.next->prev = w.prev;
}

bool IsVirtualNow() { return clock::State().isVirtual.load(std::memory_order_seq_cst); }

}  // namespace

std::mutex& WaitCore::Lock() {
  static std::mutex* m = new std::mutex;  // never destroyed: unload hooks still wait
  return *m;
}

// The object's lock is taken before the source is read: a wait that blocks on
// a virtual clock links itself to the object under the wait lock and then
// this lock, so a guard that finds the real clock here has no waiter of a
// virtual clock to wake, and none can link itself until the guard ends.
WaitGuard::WaitGuard(const Waitable& object) : object_(object) {
  SpinLock& lock = WaitCore::ObjectLock(object);
  lock.lock();
  if (!IsVirtualNow()) return;
  lock.unlock();
  waitLock_ = std::unique_lock<std::mutex>(WaitCore::Lock());
  lock.lock();
}

WaitGuard::~WaitGuard() { WaitCore::ObjectLock(object_).unlock(); }

Waitable::Waitable() = default;

// For a subclass that did not unlink itself first; by now its part is gone.
Waitable::~Waitable() { UnlinkFromWaits(); }

void Waitable::UnlinkFromWaits() { WaitCore::ForgetObject(*this); }

int64_t Waitable::SignalDeadline() const { return clock::kNever; }

void Waitable::WakeWaiters(const WaitGuard& guard) { WaitCore::WakeObject(*this, guard); }

void WaitCore::Unblock(Waiter& w) {
  if (w.blocked) {
    w.blocked = false;
    if (w.countedAsWorker) {
      w.countedAsWorker = false;
      --clock::State().blockedWorkers;
    }
  }
  w.wake.Wake();
}

// A waiter leaves only after unlinking itself under this object's lock, so
// each one is still there while it is woken.
void WaitCore::WakeObject(Waitable& object, const WaitGuard& guard) {
  const bool bookkeeping = guard.HoldsWaitLock();
  for (WaitLink* link = object.links_; link != nullptr; link = link->next) {
    if (bookkeeping) Unblock(*link->waiter);
    else link->waiter->wake.Wake();
  }
}

// Each waiter's evaluation lock is taken by trying only (a waiter takes it
// before the object locks): one that is looking at its objects right now
// still sees this object whole, and is marked once it has let go of them.
void WaitCore::ForgetObject(Waitable& object) {
  for (;;) {
    {
      WaitGuard guard(object);
      bool busy = false;
      for (WaitLink* link = object.links_; link != nullptr;) {
        WaitLink* following = link->next;
        Waiter& w = *link->waiter;
        if (w.evaluating.try_lock()) {
          if (link->prev != nullptr) link->prev->next = link->next;
          else object.links_ = link->next;
          if (link->next != nullptr) link->next->prev = link->prev;
          link->object.store(nullptr, std::memory_order_relaxed);
          w.objectGone.store(true, std::memory_order_relaxed);
          if (guard.HoldsWaitLock()) Unblock(w);
          else w.wake.Wake();
          w.evaluating.unlock();
        } else {
          busy = true;
        }
        link = following;
      }
      if (!busy) return;
    }
    std::this_thread::yield();
  }
}

Waiter* WaitCore::FirstWaiter() { return g_waiters; }

void WaitCore::WakeEveryone() {
  for (Waiter* w = g_waiters; w != nullptr; w = w->next) Unblock(*w);
}

int64_t WaitCore::EarliestDeadline() {
  int64_t earliest = clock::kNever;
  for (Waiter* w = g_waiters; w != nullptr; w = w->next) {
    if (w->blocked) earliest = std::min(earliest, w->wakeDeadline);
  }
  return earliest;
}

void WaitCore::WakeDue(int64_t now) {
  for (Waiter* w = g_waiters; w != nullptr; w = w->next) {
    if (w->blocked && w->wakeDeadline <= now) Unblock(*w);
  }
}

namespace {

void Unlink(WaitLink& link) {
  Waitable* object = link.object.load(std::memory_order_relaxed);
  if (link.prev != nullptr) link.prev->next = link.next;
  else WaitCore::FirstLink(*object) = link.next;
  if (link.next != nullptr) link.next->prev = link.prev;
}

// The objects of one wait, each once, in address order: the order their
// locks are taken in.
class ObjectLocks {
 public:
  ObjectLocks(Waitable* const* objects, size_t count) {
    std::copy(objects, objects + count, sorted_);
    std::sort(sorted_, sorted_ + count);
    count_ = static_cast<size_t>(std::unique(sorted_, sorted_ + count) - sorted_);
  }
  void LockAll() {
    for (size_t i = 0; i < count_; ++i) WaitCore::ObjectLock(*sorted_[i]).lock();
  }
  void UnlockAll() {
    for (size_t i = count_; i-- > 0;) WaitCore::ObjectLock(*sorted_[i]).unlock();
  }

 private:
  Waitable* sorted_[kMaximumWaitObjects];
  size_t count_ = 0;
};

bool TrySatisfy(Waitable* const* objects, size_t count, bool waitAll, uint64_t self,
                WaitResult* result) {
  if (count == 0) return false;
  if (waitAll) {
    for (size_t i = 0; i < count; ++i) {
      if (!WaitCore::IsSignaledFor(*objects[i], self)) return false;
    }
    for (size_t i = 0; i < count; ++i) WaitCore::Consume(*objects[i], self);
    *result = {WaitStatus::kSignaled, 0};
    return true;
  }
  for (size_t i = 0; i < count; ++i) {
    if (WaitCore::IsSignaledFor(*objects[i], self)) {
      WaitCore::Consume(*objects[i], self);
      *result = {WaitStatus::kSignaled, i};
      return true;
    }
  }
  return false;
}

// The time-out and the time now, read as one: false while the source changes
// (which moves every time-out to the new source).
bool ReadTimeout(const Waiter& w, int64_t* timeout, int64_t* now) {
  const std::atomic<uint64_t>& switches = clock::State().switches;
  const uint64_t before = switches.load();
  if (before & 1) return false;
  *timeout = w.timeoutDeadline.load();
  *now = clock::Now();
  return switches.load() == before;
}

// Wake for the time-out or the next object that signals by itself; a timer
// already due but not enough for a waitAll has no say. One that came due
// since the look (the clock moves on meanwhile) makes the wait look again at
// once: left out, a wait on it would sleep for ever.
int64_t WakeDeadline(Waitable* const* objects, size_t count, bool waitAll, int64_t timeout,
                     int64_t now) {
  int64_t wake = timeout;
  for (size_t i = 0; i < count; ++i) {
    const int64_t due = WaitCore::SignalDeadline(*objects[i]);
    if (due > now) wake = std::min(wake, due);
    else if (due != clock::kNever && !waitAll) wake = std::min(wake, now);
  }
  return wake;
}

}  // namespace

// On the real clock a wait takes the wait lock only to enter the list of
// waiters (once it is about to sleep) and to leave it; on a virtual clock it
// holds it while it looks, so that it is counted blocked in the same step.
WaitResult WaitCore::Wait(Waitable* const* objects, size_t count, bool waitAll, int64_t deadline) {
  const uint64_t self = CurrentThreadKey();
  WaitLink links[kMaximumWaitObjects];
  Waiter w;
  w.timeoutDeadline.store(deadline);
  ObjectLocks locks(objects, count);
  bool enlisted = false;
  bool linked = false;
  bool objectsHeld = false;
  WaitResult result{WaitStatus::kTimeout, 0};
  std::unique_lock<std::mutex> waitLock(Lock(), std::defer_lock);

  for (;;) {
    const bool onVirtual = IsVirtualNow();
    if (onVirtual) {
      waitLock.lock();
      if (!IsVirtualNow()) {
        waitLock.unlock();
        continue;
      }
      if (!enlisted) Enlist(w);
      enlisted = true;
      if (w.blocked) Unblock(w);  // not counted out by whatever woke it
    }
    w.evaluating.lock();
    if (w.objectGone.load(std::memory_order_relaxed)) {
      result = {WaitStatus::kFailed, 0};
      break;
    }
    locks.LockAll();
    const uint32_t sample = w.wake.Sample();
    int64_t timeout = 0, now = 0;
    // A source that changed since the look above, or is changing: look again.
    if ((!onVirtual && IsVirtualNow()) || !ReadTimeout(w, &timeout, &now)) {
      locks.UnlockAll();
      w.evaluating.unlock();
      std::this_thread::yield();
      continue;
    }
    objectsHeld = true;
    if (TrySatisfy(objects, count, waitAll, self, &result)) break;
    if (now >= timeout) {
      result = {WaitStatus::kTimeout, 0};
      break;
    }
    objectsHeld = false;
    if (!enlisted) {
      // Only on the real clock: enter the list (lock order), then look again.
      locks.UnlockAll();
      w.evaluating.unlock();
      std::lock_guard<std::mutex> guard(Lock());
      Enlist(w);
      enlisted = true;
      continue;
    }
    if (!linked) {
      for (size_t i = 0; i < count; ++i) {
        WaitLink& link = links[i];
        link.waiter = &w;
        link.object.store(objects[i], std::memory_order_relaxed);
        link.prev = nullptr;
        link.next = objects[i]->links_;
        if (link.next != nullptr) link.next->prev = &link;
        objects[i]->links_ = &link;
      }
      linked = true;
    }
    const int64_t wake = WakeDeadline(objects, count, waitAll, timeout, now);
    if (onVirtual) {
      // Only the clock (or a change of an object) wakes it.
      w.wakeDeadline = wake;
      w.blocked = true;
      w.countedAsWorker = IsWorkerThread();
      if (w.countedAsWorker) {
        ++clock::State().blockedWorkers;
        clock::State().idle.notify_all();
      }
      MaybeAutoAdvance();
    }
    locks.UnlockAll();
    w.evaluating.unlock();
    if (onVirtual) {
      waitLock.unlock();
      w.wake.Sleep(sample, clock::kNever);
    } else {
      w.wake.Sleep(sample, wake);
    }
  }
  // Here with the evaluation lock, the object locks when objectsHeld, and the
  // wait lock on a virtual clock.
  if (linked) {
    for (size_t i = 0; i < count; ++i) {
      Waitable* object = links[i].object.load(std::memory_order_relaxed);
      if (object == nullptr) continue;  // destroyed, and unlinked by it
      if (!objectsHeld) ObjectLock(*object).lock();
      Unlink(links[i]);
      if (!objectsHeld) ObjectLock(*object).unlock();
    }
  }
  if (objectsHeld) locks.UnlockAll();
  w.evaluating.unlock();
  if (enlisted) {
    if (!waitLock.owns_lock()) waitLock.lock();
    if (w.blocked) Unblock(w);
    Delist(w);
  }
  return result;
}

namespace {

int64_t DeadlineAfter(uint32_t timeoutMs) {
  if (timeoutMs == kInfinite) return clock::kNever;
  return clock::AddSaturated(clock::Now(), static_cast<int64_t>(timeoutMs) * clock::kNsPerMs);
}

}  // namespace

WaitResult WaitForMultipleObjects(Waitable* const* objects, size_t count, bool waitAll,
                                  uint32_t timeoutMs) {
  if (objects == nullptr || count == 0 || count > kMaximumWaitObjects) {
    return {WaitStatus::kFailed, 0};
  }
  for (size_t i = 0; i < count; ++i) {
    if (objects[i] == nullptr) return {WaitStatus::kFailed, 0};
    if (waitAll && std::find(objects, objects + i, objects[i]) != objects + i) {
      return {WaitStatus::kFailed, 0};
    }
  }
  return WaitCore::Wait(objects, count, waitAll, DeadlineAfter(timeoutMs));
}

WaitResult WaitForSingleObject(Waitable& object, uint32_t timeoutMs) {
  Waitable* one = &object;
  return WaitForMultipleObjects(&one, 1, false, timeoutMs);
}

void Sleep(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  WaitCore::Wait(nullptr, 0, false, DeadlineAfter(ms));
}

}  // namespace plat
