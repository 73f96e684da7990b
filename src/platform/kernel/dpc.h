// Deferred procedure calls, run at DISPATCH_LEVEL as on a multiprocessor:
// each worker thread is one processor with its own FIFO queue. A DPC goes to
// the queue of the processor that queues it (for an interrupt routine, the
// processor it was delivered to, which rotates between interrupts; for a
// timer, the processor that set it) unless KeSetTargetProcessorDpc names
// one. DPCs of one queue run one after another in the order queued; those of
// different queues run at the same time. A processor's worker is woken only
// when its queue has work and nobody runs it; what an interrupt routine queues
// to an idle processor runs on the interrupt's thread once the routine has
// returned, as a real processor runs its queue when it leaves the interrupt.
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
  int targetProcessor = -1;  // -1: the processor that queues it
  int queuedOn = 0;          // the processor whose queue holds it
};

PLAT_API void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, void* context);
// Queues the DPC with two arguments; FALSE (and the arguments kept) when it is
// already queued. A DPC whose routine is running may be queued again.
PLAT_API BOOLEAN KeInsertQueueDpc(KDPC* dpc, void* systemArgument1, void* systemArgument2);
// Takes a queued DPC off its queue; FALSE when it was not queued.
PLAT_API BOOLEAN KeRemoveQueueDpc(KDPC* dpc);
// Waits at passive level until every DPC queued before the call has run.
PLAT_API void KeFlushQueuedDpcs();
// Every later queueing of the DPC goes to processor number.
PLAT_API void KeSetTargetProcessorDpc(KDPC* dpc, CCHAR number);
// The processor the calling thread runs on: a DPC worker's own, the one an
// interrupt routine was delivered to; a passive-level thread keeps one of its own.
PLAT_API ULONG KeGetCurrentProcessorNumber();

// How many DPC routines have started so far (for tests of concurrency).
PLAT_API uint64_t DpcRoutinesStarted();
// The number of processors, each a worker thread that runs its DPCs.
PLAT_API unsigned DpcWorkerCount();

namespace detail {
// The interrupt and timer threads: what the calling thread counts as from now
// (-1: its own again).
void SetCurrentProcessor(int number);
// An interrupt's delivery thread, around its service routine (at the thread's
// own level, no lock held). With runDpcsHere, a DPC the routine queues to an
// idle processor claims it for this thread: End says whether any did, and
// RunClaimedDpcs then runs their queues here, each as its processor.
void BeginServiceRoutine(bool runDpcsHere);
bool EndServiceRoutine();
void RunClaimedDpcs();
}  // namespace detail

}  // namespace kernel
