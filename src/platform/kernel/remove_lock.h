// Remove locks: a count of the requests a driver is working on, so that the
// removal of its device waits for them. Each dispatch routine acquires the
// lock for its request and releases it when the request is done (a pending
// request keeps it until it completes); the removal releases its own hold and
// waits for the rest, and from then on every acquisition fails.
// Misuse (more releases than acquisitions, a second wait, a wait at raised
// level) is reported as a kernel fault.
#pragma once

#include "platform/kernel/sync.h"

namespace kernel {

// Nothing to destroy: it may live in a device extension.
struct IO_REMOVE_LOCK {
  LONG IoCount = 0;  // the holds, plus one of the lock's own until the removal
  LONG Removed = 0;
  KEVENT RemoveEvent;  // set once the count has dropped to 0 after the removal
};

// Before the first use. The tag and the limits are for bookkeeping only.
PLAT_API void IoInitializeRemoveLock(IO_REMOVE_LOCK* lock, ULONG allocateTag,
                                     ULONG maxLockedMinutes, ULONG highWatermark);
// STATUS_SUCCESS, or STATUS_DELETE_PENDING (nothing held) once the removal began.
PLAT_API NTSTATUS IoAcquireRemoveLock(IO_REMOVE_LOCK* lock, void* tag);
PLAT_API void IoReleaseRemoveLock(IO_REMOVE_LOCK* lock, void* tag);
// With one hold of the caller's: marks the removal, releases that hold and
// waits at passive level until every other hold is released.
PLAT_API void IoReleaseRemoveLockAndWait(IO_REMOVE_LOCK* lock, void* tag);

}  // namespace kernel
