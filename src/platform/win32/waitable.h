// Kernel objects that threads wait on (events, mutexes, threads, timers), and
// WaitForSingleObject / WaitForMultipleObjects over them. Time-outs and Sleep
// run on the platform clock (platform/clock/clock.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/plat_export.h"
#include "platform/win32/wake_word.h"

namespace plat {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
// The most objects one wait may name.
constexpr size_t kMaximumWaitObjects = 64;

enum class WaitStatus { kSignaled, kTimeout, kFailed };

struct WaitResult {
  WaitStatus status;
  size_t index;  // of the object that ended the wait (kSignaled only)
};

struct WaitLink;
class WaitGuard;

// Base of every object a wait can name. Its state is guarded by its own lock
// (a WaitGuard holds it); subclasses say when a waiter may take it and what
// taking does.
// Destroy an object only when no thread waits on it (a wait that still names
// it fails). A subclass calls UnlinkFromWaits() first in its destructor: a
// waiter calls through the object's virtual functions until it is unlinked,
// and those must still be the subclass's own.
class PLAT_API Waitable {
 public:
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;
  virtual ~Waitable();

 protected:
  Waitable();
  friend struct WaitCore;
  // Called with the object's guard held.
  virtual bool IsSignaledFor(uint64_t threadKey) const = 0;
  virtual void Consume(uint64_t threadKey) = 0;
  // When the object will become signalled by itself (a timer's due time, on the
  // platform clock), or clock::kNever.
  virtual int64_t SignalDeadline() const;
  // Wakes the threads waiting on this object so that they look at it again.
  // Call with its guard held, after changing state.
  void WakeWaiters(const WaitGuard& guard);
  // Makes every wait that names this object fail, and no wait look at it
  // again. Takes the object's guard; idempotent.
  void UnlinkFromWaits();

 private:
  mutable SpinLock lock_;
  WaitLink* links_ = nullptr;  // the waits that name this object
};

// One object, or several: all of them (waitAll) or the first signalled.
// Fails for no objects, a null one, more than kMaximumWaitObjects, or the same
// object twice in a waitAll.
PLAT_API WaitResult WaitForSingleObject(Waitable& object, uint32_t timeoutMs);
PLAT_API WaitResult WaitForMultipleObjects(Waitable* const* objects, size_t count, bool waitAll,
                                           uint32_t timeoutMs);
inline WaitResult WaitForMultipleObjects(std::initializer_list<Waitable*> objects, bool waitAll,
                                         uint32_t timeoutMs) {
  return WaitForMultipleObjects(objects.begin(), objects.size(), waitAll, timeoutMs);
}

// Sleep(0) gives up the rest of the time slice.
PLAT_API void Sleep(uint32_t ms);

// A key for the calling thread, never 0.
PLAT_API uint64_t CurrentThreadKey();

}  // namespace plat
