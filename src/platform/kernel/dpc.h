// Deferred procedure calls: routines queued from interrupt routines, timers or
// other DPCs and run at DISPATCH_LEVEL on a pool of worker threads, several at
// once, as on a multiprocessor.
#pragma once

#include "platform/kernel/ntdef.h"

namespace kernel {

struct KDPC;
using PKDEFERRED_ROUTINE = void (*)(KDPC* dpc, void* deferredContext, void* systemArgument1,
                                    void* systemArgument2);

// The fields belong to the layer; the driver only initialises and queues.
struct KDPC {
  PKDEFERRED_ROUTINE routine = nullptr;
  void* context = nullptr;
  void* argument1 = nullptr;
  void* argument2 = nullptr;
  bool queued = false;
  uint64_t ticket = 0;
};

PLAT_API void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, void* context);
// Queues the DPC with two arguments; FALSE (and the arguments kept) when it is
// already queued. A DPC whose routine is running may be queued again.
PLAT_API BOOLEAN KeInsertQueueDpc(KDPC* dpc, void* systemArgument1, void* systemArgument2);
// Takes a queued DPC off the queue; FALSE when it was not queued.
PLAT_API BOOLEAN KeRemoveQueueDpc(KDPC* dpc);
// Waits at passive level until every DPC queued before the call has run.
PLAT_API void KeFlushQueuedDpcs();

// How many DPC routines have started so far (for tests of concurrency).
PLAT_API uint64_t DpcRoutinesStarted();
// The number of worker threads that run DPCs.
PLAT_API unsigned DpcWorkerCount();

}  // namespace kernel
