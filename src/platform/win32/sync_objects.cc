/*
 * Gives each thread a nonzero key from a shared counter, and builds events and mutexes as Waitable
 * objects. Their state changes under their WaitGuard before linked waiters are woken.
 */
#include "platform/win32/sync_objects.h"

#include <atomic>

#include "platform/win32/thread_key.h"
#include "platform/win32/wait_core.h"

namespace plat {

namespace detail {

__thread uint64_t threadKey __attribute__((tls_model("initial-exec"))) = 0;

uint64_t AssignThreadKey() {
  static std::atomic<uint64_t> next{1};
  // Relaxed order is enough because only uniqueness matters; starting at 1 keeps 0 as the
  // not-yet-assigned mark that ThreadKey tests.
  threadKey = next.fetch_add(1, std::memory_order_relaxed);
  return threadKey;
}

}  // namespace detail

uint64_t CurrentThreadKey() { return detail::ThreadKey(); }

Event::Event(bool manualReset, bool initialState)
    : manualReset_(manualReset), signaled_(initialState) {}

Event::~Event() { UnlinkFromWaits(); }

void Event::Set() {
  WaitGuard guard(*this);
  signaled_ = true;
  WakeWaiters(guard);
}

void Event::Reset() {
  WaitGuard guard(*this);
  signaled_ = false;
}

bool Event::IsSet() const {
  WaitGuard guard(*this);
  return signaled_;
}

bool Event::IsSignaledFor(uint64_t) const { return signaled_; }

// A wait calls this with the guard held when it takes the event. An auto-reset event is cleared
// here, so only one waiter takes each Set.
void Event::Consume(uint64_t) {
  if (!manualReset_) signaled_ = false;
}

Mutex::Mutex(bool initialOwner) {
  if (initialOwner) {
    owner_ = CurrentThreadKey();
    count_ = 1;
  }
}

Mutex::~Mutex() { UnlinkFromWaits(); }

void Mutex::Lock() { WaitForSingleObject(*this, kInfinite); }

bool Mutex::Release() {
  WaitGuard guard(*this);
  if (count_ == 0 || owner_ != CurrentThreadKey()) return false;
  // Re-entrant: two acquisitions need two releases, and only the last one frees the mutex and
  // wakes waiters.
  if (--count_ == 0) {
    owner_ = 0;
    WakeWaiters(guard);
  }
  return true;
}

// The mutex is free, or already held by the asking thread, so a nested wait succeeds at once and
// Consume adds one to the count.
bool Mutex::IsSignaledFor(uint64_t self) const { return count_ == 0 || owner_ == self; }

void Mutex::Consume(uint64_t self) {
  owner_ = self;
  ++count_;
}

}  // namespace plat
