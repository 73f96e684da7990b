#include "platform/kernel/remove_lock.h"

namespace kernel {

namespace {

// One hold less; the last one after the removal wakes the waiting removal.
void Drop(IO_REMOVE_LOCK* lock, const char* misuse) {
  LONG left = InterlockedDecrement(&lock->IoCount);
  if (left < 0 || (left == 0 && !InterlockedRead(&lock->Removed))) {
    ReportKernelFault(misuse);
    InterlockedIncrement(&lock->IoCount);  // the count stays as it was
    return;
  }
  if (left == 0) KeSetEvent(&lock->RemoveEvent, 0, FALSE);
}

}  // namespace

void IoInitializeRemoveLock(IO_REMOVE_LOCK* lock, ULONG, ULONG, ULONG) {
  InterlockedExchange(&lock->Removed, 0);
  InterlockedExchange(&lock->IoCount, 1);
  KeInitializeEvent(&lock->RemoveEvent, NotificationEvent, FALSE);
}

NTSTATUS IoAcquireRemoveLock(IO_REMOVE_LOCK* lock, void*) {
  if (InterlockedRead(&lock->IoCount) == 0 && !InterlockedRead(&lock->Removed)) {
    ReportKernelFault("IoAcquireRemoveLock on a lock that was never initialised");
    return STATUS_DELETE_PENDING;
  }
  // Counted before the removal flag is read, so a removal that has set the
  // flag either sees this hold and waits for it, or this sees the flag.
  InterlockedIncrement(&lock->IoCount);
  if (InterlockedRead(&lock->Removed)) {
    Drop(lock, "IoAcquireRemoveLock miscounted");
    return STATUS_DELETE_PENDING;
  }
  return STATUS_SUCCESS;
}

void IoReleaseRemoveLock(IO_REMOVE_LOCK* lock, void*) {
  Drop(lock, "IoReleaseRemoveLock without a matching IoAcquireRemoveLock");
}

void IoReleaseRemoveLockAndWait(IO_REMOVE_LOCK* lock, void*) {
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
    ReportKernelFault("IoReleaseRemoveLockAndWait above PASSIVE_LEVEL");
    return;
  }
  if (InterlockedExchange(&lock->Removed, 1) != 0) {
    ReportKernelFault("IoReleaseRemoveLockAndWait on a lock already removed");
    return;
  }
  if (InterlockedRead(&lock->IoCount) < 2) {
    ReportKernelFault("IoReleaseRemoveLockAndWait without holding the lock");
    InterlockedIncrement(&lock->IoCount);  // stands in for the missing hold
  }
  Drop(lock, "IoReleaseRemoveLockAndWait miscounted");  // the caller's hold
  Drop(lock, "IoReleaseRemoveLockAndWait miscounted");  // the lock's own
  KeWaitForSingleObject(&lock->RemoveEvent, nullptr);
}

}  // namespace kernel
