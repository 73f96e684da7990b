#include "platform/win32/waitable.h"

#include <algorithm>
#include <chrono>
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

std::chrono::steady_clock::time_point SteadyTime(int64_t ns) {
  // steady_clock is CLOCK_MONOTONIC, the real source.
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

}  // namespace

std::mutex& WaitCore::Lock() {
  static std::mutex* m = new std::mutex;  // never destroyed: unload hooks still wait
  return *m;
}

Waitable::Waitable() = default;

// For a subclass that did not unlink itself first; by now its part is gone.
Waitable::~Waitable() { UnlinkFromWaits(); }

void Waitable::UnlinkFromWaits() {
  std::lock_guard<std::mutex> lock(WaitCore::Lock());
  WaitCore::ForgetObject(*this);
}

int64_t Waitable::SignalDeadline() const { return clock::kNever; }

void Waitable::WakeWaiters() { WaitCore::WakeObject(*this); }

void Waitable::NotifyChanged() { WaitCore::WakeEveryone(); }

void WaitCore::Unblock(Waiter& w) {
  if (!w.blocked) return;
  w.blocked = false;
  if (w.countedAsWorker) {
    w.countedAsWorker = false;
    --clock::State().blockedWorkers;
  }
  w.wake.notify_one();
}

void WaitCore::WakeObject(Waitable& object) {
  for (WaitLink* link = object.links_; link != nullptr; link = link->next) Unblock(*link->waiter);
}

void WaitCore::WakeEveryone() {
  for (Waiter* w = g_waiters; w != nullptr; w = w->next) Unblock(*w);
}

void WaitCore::ForgetObject(Waitable& object) {
  for (WaitLink* link = object.links_; link != nullptr; link = link->next) {
    link->object = nullptr;
    link->waiter->objectGone = true;
    Unblock(*link->waiter);
  }
  object.links_ = nullptr;
}

Waiter* WaitCore::FirstWaiter() { return g_waiters; }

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

bool WaitCore::TrySatisfy(Waitable* const* objects, size_t count, bool waitAll, uint64_t self,
                          WaitResult* result) {
  if (count == 0) return false;
  if (waitAll) {
    for (size_t i = 0; i < count; ++i) {
      if (!objects[i]->IsSignaledFor(self)) return false;
    }
    for (size_t i = 0; i < count; ++i) objects[i]->Consume(self);
    *result = {WaitStatus::kSignaled, 0};
    return true;
  }
  for (size_t i = 0; i < count; ++i) {
    if (objects[i]->IsSignaledFor(self)) {
      objects[i]->Consume(self);
      *result = {WaitStatus::kSignaled, i};
      return true;
    }
  }
  return false;
}

void WaitCore::Block(Waiter& w, std::unique_lock<std::mutex>& lock) {
  clock::ClockState& c = clock::State();
  w.blocked = true;
  w.countedAsWorker = c.isVirtual.load() && IsWorkerThread();
  if (w.countedAsWorker) {
    ++c.blockedWorkers;
    c.idle.notify_all();
  }
  if (c.isVirtual.load()) {
    // Only the clock (or a change of an object) wakes us.
    MaybeAutoAdvance();
    while (w.blocked) w.wake.wait(lock);
    return;
  }
  while (w.blocked) {
    if (w.wakeDeadline == clock::kNever) {
      w.wake.wait(lock);
    } else if (w.wake.wait_until(lock, SteadyTime(w.wakeDeadline)) == std::cv_status::timeout) {
      Unblock(w);
    }
  }
}

WaitResult WaitCore::Wait(Waitable* const* objects, size_t count, bool waitAll, int64_t deadline) {
  const uint64_t self = CurrentThreadKey();
  WaitLink links[kMaximumWaitObjects];
  Waiter w;
  w.timeoutDeadline = deadline;
  bool enlisted = false;
  WaitResult result{WaitStatus::kTimeout, 0};

  std::unique_lock<std::mutex> lock(Lock());
  for (;;) {
    if (w.objectGone) {
      result = {WaitStatus::kFailed, 0};
      break;
    }
    if (TrySatisfy(objects, count, waitAll, self, &result)) break;
    if (clock::Now() >= w.timeoutDeadline) {
      result = {WaitStatus::kTimeout, 0};
      break;
    }
    if (!enlisted) {
      for (size_t i = 0; i < count; ++i) {
        WaitLink& link = links[i];
        link.waiter = &w;
        link.object = objects[i];
        link.prev = nullptr;
        link.next = objects[i]->links_;
        if (link.next != nullptr) link.next->prev = &link;
        objects[i]->links_ = &link;
      }
      Enlist(w);
      enlisted = true;
    }
    // Wake for the time-out or the next object that signals by itself; a
    // timer already due but not enough for a waitAll has no say. One that
    // came due since the look above (the clock moves on meanwhile) makes the
    // wait look again at once: left out, a wait on it would sleep for ever.
    const int64_t now = clock::Now();
    w.wakeDeadline = w.timeoutDeadline;
    for (size_t i = 0; i < count; ++i) {
      const int64_t due = objects[i]->SignalDeadline();
      if (due > now) w.wakeDeadline = std::min(w.wakeDeadline, due);
      else if (due != clock::kNever && !waitAll) w.wakeDeadline = std::min(w.wakeDeadline, now);
    }
    Block(w, lock);
  }
  if (enlisted) {
    for (size_t i = 0; i < count; ++i) {
      WaitLink& link = links[i];
      if (link.object == nullptr) continue;  // its object is gone
      if (link.prev != nullptr) link.prev->next = link.next;
      else link.object->links_ = link.next;
      if (link.next != nullptr) link.next->prev = link.prev;
    }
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
