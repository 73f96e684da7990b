#include "platform/kernel/sync.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kernel/kernel_clock.h"
#include "platform/win32/waitable.h"
#include "platform/win32/wake_word.h"

namespace kernel {

namespace {
// Every spin-lock acquire and release reads them: initial-exec and constant
// initialised, so each is one load at a fixed offset from the thread pointer,
// with no look-up call and no first-use guard.
[[gnu::tls_model("initial-exec")]] constinit thread_local KIRQL currentIrql = PASSIVE_LEVEL;
// The last spin lock the thread took and still holds; each held lock names
// the one its holder took before it.
[[gnu::tls_model("initial-exec")]] constinit thread_local KSPIN_LOCK* lastHeld = nullptr;

std::mutex faultMutex;
std::string lastFault;
std::atomic<uint64_t> faultCount{0};

// Guards every event's state and waiters, as the kernel's dispatcher lock.
std::mutex& DispatcherLock() {
  static std::mutex* m = new std::mutex;  // never destroyed: events outlive static teardown
  return *m;
}

// Short holds end within a few hundred pauses (each some 10-140 cycles).
constexpr unsigned kSpinsBeforeYield = 256;


void TakeLock(KSPIN_LOCK* lock) {
  const uint64_t self = plat::CurrentThreadKey();
  if (lock->owner.load(std::memory_order_relaxed) == self) {
    // A real processor would spin for ever here.
    ReportKernelFault("spin lock acquired again by the thread that holds it");
    ++lock->extraAcquires;
    return;
  }
  for (;;) {
    uint64_t expected = 0;
    if (lock->owner.compare_exchange_weak(expected, self, std::memory_order_acquire)) break;
    // Another processor holds it: wait for it to look free with reads only
    // (no write to its line while the holder works), pausing between them; past
    // a bounded spin the holder may have lost its host core (more threads than
    // cores), so it gets the core now and then.
    for (unsigned wait = 0; lock->owner.load(std::memory_order_relaxed) != 0; ++wait) {
      if (wait < kSpinsBeforeYield) plat::SpinPause();
      else std::this_thread::yield();
    }
  }
  lock->heldBefore = lastHeld;
  lastHeld = lock;
}

void DropLock(KSPIN_LOCK* lock) {
  const uint64_t owner = lock->owner.load(std::memory_order_relaxed);
  if (owner == 0) {
    ReportKernelFault("spin lock released that was not held");
    return;
  }
  if (owner != plat::CurrentThreadKey()) {
    ReportKernelFault("spin lock released by a thread that does not hold it");
    return;  // its holder keeps it
  }
  if (lock->extraAcquires > 0) {
    --lock->extraAcquires;
    return;
  }
  // Usually the last one taken; released out of order, it is unlinked further in.
  for (KSPIN_LOCK** link = &lastHeld; *link; link = &(*link)->heldBefore) {
    if (*link == lock) {
      *link = lock->heldBefore;
      break;
    }
  }
  lock->heldBefore = nullptr;
  lock->owner.store(0, std::memory_order_release);
}

}  // namespace

void ReportKernelFault(const char* what) {
  {
    std::lock_guard<std::mutex> guard(faultMutex);
    lastFault = what;
  }
  faultCount.fetch_add(1);
  std::fprintf(stderr, "kernel layer: %s\n", what);
}

uint64_t KernelFaultCount() { return faultCount.load(); }

const char* LastKernelFault() {
  static thread_local std::string copy;
  std::lock_guard<std::mutex> guard(faultMutex);
  copy = lastFault;
  return copy.c_str();
}

int detail::ReleaseSpinLocksLeftHeld(const char* what) {
  if (lastHeld == nullptr) return 0;
  ReportKernelFault(what);
  int n = 0;
  while (KSPIN_LOCK* lock = lastHeld) {
    lastHeld = lock->heldBefore;
    lock->heldBefore = nullptr;
    lock->extraAcquires = 0;
    lock->owner.store(0, std::memory_order_release);
    ++n;
  }
  return n;
}

KIRQL KeGetCurrentIrql() { return currentIrql; }

void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql) {
  if (newIrql < currentIrql) ReportKernelFault("KeRaiseIrql to a lower level");
  *oldIrql = currentIrql;
  currentIrql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
  if (newIrql > currentIrql) ReportKernelFault("KeLowerIrql to a higher level");
  currentIrql = newIrql;
}

void KeInitializeSpinLock(KSPIN_LOCK* lock) {
  lock->owner.store(0, std::memory_order_relaxed);
  lock->extraAcquires = 0;
}

void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock) {
  if (currentIrql < DISPATCH_LEVEL) ReportKernelFault("KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
  TakeLock(lock);
}

void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock) {
  if (currentIrql < DISPATCH_LEVEL) ReportKernelFault("KeReleaseSpinLockFromDpcLevel below DISPATCH_LEVEL");
  DropLock(lock);
}

void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql) {
  if (currentIrql > DISPATCH_LEVEL) ReportKernelFault("KeAcquireSpinLock above DISPATCH_LEVEL");
  *oldIrql = currentIrql;
  if (currentIrql < DISPATCH_LEVEL) currentIrql = DISPATCH_LEVEL;
  TakeLock(lock);
}

void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql) {
  DropLock(lock);
  currentIrql = oldIrql;
}

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state) {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  event->type = type;
  event->signalled = state != 0;
}

LONG KeSetEvent(KEVENT* event, LONG, BOOLEAN) {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  LONG previous = event->signalled ? 1 : 0;
  event->signalled = true;
  event->waiters.NotifyAll();
  return previous;
}

void KeClearEvent(KEVENT* event) {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  event->signalled = false;
}

NTSTATUS KeWaitForSingleObject(KEVENT* event, const LARGE_INTEGER* timeout) {
  if (currentIrql > APC_LEVEL && !(timeout && timeout->QuadPart == 0)) {
    ReportKernelFault("KeWaitForSingleObject at raised level");
  }
  int64_t deadline = detail::kNoDeadline;
  if (timeout) deadline = detail::DeadlineAfterTicks(timeout->QuadPart < 0 ? -timeout->QuadPart : 0);
  std::unique_lock<std::mutex> lock(DispatcherLock());
  while (!event->signalled) {
    if (!event->waiters.WaitUntil(lock, deadline) && !event->signalled) return STATUS_TIMEOUT;
  }
  if (event->type == SynchronizationEvent) event->signalled = false;
  return STATUS_SUCCESS;
}

LARGE_INTEGER KeQueryPerformanceCounter(LARGE_INTEGER* frequency) {
  if (frequency) frequency->QuadPart = kPerformanceFrequency;
  return MakeLargeInteger(static_cast<LONGLONG>(KernelNowNanoseconds() / 100));
}

NTSTATUS KeDelayExecutionThread(const LARGE_INTEGER* interval) {
  if (currentIrql > APC_LEVEL) ReportKernelFault("KeDelayExecutionThread at raised level");
  LONGLONG ticks = interval->QuadPart < 0 ? -interval->QuadPart : 0;
  detail::SleepUntil(detail::DeadlineAfterTicks(ticks));
  return STATUS_SUCCESS;
}

}  // namespace kernel
