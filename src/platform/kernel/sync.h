// Interrupt request levels, spin locks, interlocked operations, events, the
// performance counter and the passive-level delay.
#pragma once

#include <atomic>

#include "platform/kernel/kernel_wait.h"
#include "platform/kernel/ntdef.h"

namespace kernel {

// The level the calling thread runs at. Worker threads of the layer set it
// (DISPATCH_LEVEL for DPCs, DEVICE_LEVEL for interrupt routines); spin locks
// raise it; other threads run at PASSIVE_LEVEL.
PLAT_API KIRQL KeGetCurrentIrql();
PLAT_API void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql);
PLAT_API void KeLowerIrql(KIRQL newIrql);

// A spin lock: taking it raises the caller to DISPATCH_LEVEL. It knows its
// holder, so that misuse is reported as a fault rather than left to hang or
// corrupt: taking it again on the thread that holds it (counted, so the
// matching releases balance), releasing it on another thread or while free
// (refused), the DPC-level calls below DISPATCH_LEVEL, and a DPC routine that
// returns with one held (released for it).
struct KSPIN_LOCK {
  std::atomic<uint64_t> owner{0};  // the holder's thread key, 0 when free
  uint32_t extraAcquires = 0;      // reported recursive acquisitions, its holder's only
  KSPIN_LOCK* heldBefore = nullptr;  // the lock its holder took before it, its holder's only
};

PLAT_API void KeInitializeSpinLock(KSPIN_LOCK* lock);
PLAT_API void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql);
PLAT_API void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql);
// For callers already at DISPATCH_LEVEL.
PLAT_API void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock);
PLAT_API void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock);

// Interlocked operations on 32-bit words and pointers; each returns what the
// kernel's does (the new value for increment/decrement, the old one otherwise).
inline LONG InterlockedIncrement(volatile LONG* p) {
  return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(volatile LONG* p) {
  return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(volatile LONG* p, LONG v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}
inline LONG InterlockedExchangeAdd(volatile LONG* p, LONG v) {
  return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedOr(volatile LONG* p, LONG v) {
  return __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedAnd(volatile LONG* p, LONG v) {
  return __atomic_fetch_and(p, v, __ATOMIC_SEQ_CST);
}
inline void* InterlockedExchangePointer(void* volatile* p, void* v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline void* InterlockedCompareExchangePointer(void* volatile* p, void* exchange,
                                               void* comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}
// A plain atomic read of a word that others change with the operations above.
inline LONG InterlockedRead(const volatile LONG* p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }

// Events a passive-level thread waits on.
enum EVENT_TYPE { NotificationEvent, SynchronizationEvent };

// Guarded by the layer's dispatcher lock; nothing to destroy, so an event may
// live in a device extension or on a stack.
struct KEVENT {
  EVENT_TYPE type = NotificationEvent;
  bool signalled = false;
  detail::WaitList waiters;
};

PLAT_API void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state);
PLAT_API LONG KeSetEvent(KEVENT* event, LONG increment, BOOLEAN wait);
PLAT_API void KeClearEvent(KEVENT* event);
// timeout: null waits for ever; otherwise a relative (negative) time in 100 ns.
PLAT_API NTSTATUS KeWaitForSingleObject(KEVENT* event, const LARGE_INTEGER* timeout);
constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;

// The performance counter; frequency (ticks per second) through the out-parameter.
PLAT_API LARGE_INTEGER KeQueryPerformanceCounter(LARGE_INTEGER* frequency);
constexpr LONGLONG kPerformanceFrequency = 10000000;  // 100 ns ticks

// Waits at passive level; interval relative (negative) in 100 ns units.
// Waits, time-outs and delays run on the platform clock.
PLAT_API NTSTATUS KeDelayExecutionThread(const LARGE_INTEGER* interval);

// Faults the layer noticed in its callers (a wait at raised level, a double
// release, ...). Tests expect none.
PLAT_API void ReportKernelFault(const char* what);
PLAT_API uint64_t KernelFaultCount();
PLAT_API const char* LastKernelFault();

namespace detail {
// Called when a DPC routine has returned: reports and releases the spin locks
// the calling thread still holds; returns how many there were.
int ReleaseSpinLocksLeftHeld(const char* what);
}  // namespace detail

}  // namespace kernel
