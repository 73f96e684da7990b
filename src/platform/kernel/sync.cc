#include "platform/kernel/sync.h"

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/kernel/kernel_clock.h"

namespace kernel {

namespace {
thread_local KIRQL currentIrql = PASSIVE_LEVEL;

std::mutex faultMutex;
std::string lastFault;
std::atomic<uint64_t> faultCount{0};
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

void KeInitializeSpinLock(KSPIN_LOCK* lock) { lock->held.store(0, std::memory_order_relaxed); }

void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock) {
  for (unsigned spins = 0;; ++spins) {
    uint32_t expected = 0;
    if (lock->held.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
    // Another processor holds it; on a host with fewer cores than workers give
    // the holder the processor now and then.
    if (spins % 64 == 63) sched_yield();
  }
}

void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock) {
  if (lock->held.exchange(0, std::memory_order_release) != 1) {
    ReportKernelFault("spin lock released that was not held");
  }
}

void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql) {
  if (currentIrql > DISPATCH_LEVEL) ReportKernelFault("KeAcquireSpinLock above DISPATCH_LEVEL");
  *oldIrql = currentIrql;
  if (currentIrql < DISPATCH_LEVEL) currentIrql = DISPATCH_LEVEL;
  KeAcquireSpinLockAtDpcLevel(lock);
}

void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql) {
  KeReleaseSpinLockFromDpcLevel(lock);
  currentIrql = oldIrql;
}

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state) {
  std::lock_guard<std::mutex> guard(event->mutex);
  event->type = type;
  event->signalled = state != 0;
}

LONG KeSetEvent(KEVENT* event, LONG, BOOLEAN) {
  std::lock_guard<std::mutex> guard(event->mutex);
  LONG previous = event->signalled ? 1 : 0;
  event->signalled = true;
  event->changed.notify_all();
  return previous;
}

void KeClearEvent(KEVENT* event) {
  std::lock_guard<std::mutex> guard(event->mutex);
  event->signalled = false;
}

NTSTATUS KeWaitForSingleObject(KEVENT* event, const LARGE_INTEGER* timeout) {
  if (currentIrql > APC_LEVEL && !(timeout && timeout->QuadPart == 0)) {
    ReportKernelFault("KeWaitForSingleObject at raised level");
  }
  std::unique_lock<std::mutex> lock(event->mutex);
  auto ready = [event] { return event->signalled; };
  if (timeout == nullptr) {
    event->changed.wait(lock, ready);
  } else {
    LONGLONG ticks = timeout->QuadPart < 0 ? -timeout->QuadPart : 0;
    if (!event->changed.wait_for(lock, std::chrono::nanoseconds(ticks * 100), ready)) {
      return STATUS_TIMEOUT;
    }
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
  uint64_t due = KernelNowNanoseconds() + static_cast<uint64_t>(ticks) * 100;
  for (uint64_t now = KernelNowNanoseconds(); now < due; now = KernelNowNanoseconds()) {
    timespec rest{static_cast<time_t>((due - now) / 1000000000ull),
                  static_cast<long>((due - now) % 1000000000ull)};
    nanosleep(&rest, nullptr);
  }
  return STATUS_SUCCESS;
}

}  // namespace kernel
