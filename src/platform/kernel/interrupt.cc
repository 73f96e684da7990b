#include "platform/kernel/interrupt.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/kernel/dpc.h"
#include "platform/kernel/kernel_wait.h"
#include "platform/kernel/memory.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/thread_object.h"

namespace kernel {

namespace {

struct LineState {
  std::mutex mutex;
  detail::WaitList changed;       // the delivery threads of the interrupts on it
  detail::WaitList spareChanged;  // their spare threads
  detail::WaitList lentEnded;     // an interrupt being disconnected waits for its lent threads
  bool level = false;
  uint64_t edges = 0;  // calls of SetLevel(true)
  uint64_t serviceCalls = 0;
  std::vector<KINTERRUPT*> interrupts;  // connected, not being disconnected
};

std::mutex linesMutex;
std::map<ULONG, std::shared_ptr<LineState>> lines;
ULONG nextVector = 0x30;

std::shared_ptr<LineState> FindLine(ULONG vector) {
  std::lock_guard<std::mutex> guard(linesMutex);
  auto it = lines.find(vector);
  return it == lines.end() ? nullptr : it->second;
}

// A thread waiting at passive level for a request to complete is an idle
// processor: on the real clock a line that asks for a call while its
// delivery thread sleeps takes such a thread instead, which calls the
// routine and runs its DPCs there, as a real idle processor does, and then
// goes back to its wait. A request that those DPCs complete then reaches its
// waiter with the one wake that brought the interrupt, and the delivery
// thread is not woken at all.
struct IdleProcessor {
  plat::Event wake{false, false};
  std::shared_ptr<LineState> lentTo;  // set by the line that takes the thread
  IdleProcessor* prev = nullptr;
  IdleProcessor* next = nullptr;
  bool listed = false;
};

// Lock order: a line's mutex, then this.
std::mutex idleMutex;
IdleProcessor* idleFirst = nullptr;

// The interrupt whose routine or DPCs the calling thread runs as a lent idle
// processor (null when none).
[[gnu::tls_model("initial-exec")]] constinit thread_local const KINTERRUPT* lentFor = nullptr;

void ListIdle(IdleProcessor& p) {
  std::lock_guard<std::mutex> guard(idleMutex);
  p.next = idleFirst;
  p.prev = nullptr;
  if (idleFirst) idleFirst->prev = &p;
  idleFirst = &p;
  p.listed = true;
}

void UnlistLocked(IdleProcessor& p) {
  if (p.prev) p.prev->next = p.next;
  else idleFirst = p.next;
  if (p.next) p.next->prev = p.prev;
  p.listed = false;
}

// The line p was lent to meanwhile, or null; p is no longer listed.
std::shared_ptr<LineState> UnlistIdle(IdleProcessor& p) {
  std::lock_guard<std::mutex> guard(idleMutex);
  if (p.listed) UnlistLocked(p);
  return std::move(p.lentTo);
}

// With line's mutex held: lends the line the idle processor listed last
// (the one most likely still warm); false when there is none.
bool LendIdleProcessor(const std::shared_ptr<LineState>& line) {
  std::lock_guard<std::mutex> guard(idleMutex);
  IdleProcessor* p = idleFirst;
  if (!p) return false;
  UnlistLocked(*p);
  p->lentTo = line;
  // Under the idle lock: the thread cannot have left its wait (and ended)
  // before this, since it unlists itself under the same lock first.
  p->wake.Set();
  return true;
}

}  // namespace

// Each interrupt has two threads. The delivery thread calls the service
// routine and then runs the DPCs it queued to idle processors, as a real
// processor does when it leaves the interrupt; while it runs them the spare
// thread calls the routine for what the line asks meanwhile (its DPCs go to
// the processors' workers), since on a real processor an interrupt comes
// before the DPCs that run there. The spare is woken only then. A lent idle
// processor (above) stands in for either: it calls the routine and runs the
// DPCs it queued itself.
struct KINTERRUPT {
  std::shared_ptr<LineState> line;
  PKSERVICE_ROUTINE routine;
  void* context;
  KSPIN_LOCK ownLock;
  KSPIN_LOCK* lock;
  KINTERRUPT_MODE mode;
  // The rest under the line's mutex.
  bool stopping = false;
  uint64_t edgesAtConnect = 0;  // a latched line answers the edges after these
  uint64_t seenEdges = 0;
  bool parked = false;  // level high but unclaimed: wait for a change
  uint64_t parkedEdges = 0;
  unsigned nextProcessor = 0;
  bool calling = false;          // one of its threads is in the service routine
  int inDpcs = 0;                // threads running the DPCs its calls queued (delivery, lent)
  bool deliveryWaiting = false;  // its delivery thread waits for a change
  bool spareWaiting = false;     // its spare waits for a change
  int lent = 0;                  // lent idle processors serving it
  std::thread delivery;
  std::thread spare;
};

struct InterruptDelivery {
  static constexpr int kCallsBeforeDpcs = 8;

  // With the line's mutex held.
  static bool Asks(const KINTERRUPT* in) {
    const LineState& line = *in->line;
    if (in->mode == Latched) return line.edges != in->seenEdges;
    return line.level && (!in->parked || line.edges != in->parkedEdges);
  }
  static bool WantsCall(const KINTERRUPT* in) { return !in->stopping && !in->calling && Asks(in); }
  static bool DeliveryMayCall(const KINTERRUPT* in) { return in->inDpcs == 0 && WantsCall(in); }
  static bool SpareMayCall(const KINTERRUPT* in) { return in->inDpcs > 0 && WantsCall(in); }

  static void Run(KINTERRUPT* in, bool spare) {
    LineState& line = *in->line;
    std::unique_lock<std::mutex> lock(line.mutex);
    bool& waiting = spare ? in->spareWaiting : in->deliveryWaiting;
    for (;;) {
      while (!in->stopping && !(spare ? SpareMayCall(in) : DeliveryMayCall(in))) {
        waiting = true;
        (spare ? line.spareChanged : line.changed).Wait(lock);
        waiting = false;
      }
      if (in->stopping) return;
      Serve(in, !spare, lock);
    }
  }

  // One call of the routine, with the line's mutex held (released meanwhile),
  // followed with runDpcsHere by the DPCs it queued to idle processors. As a
  // processor whose line still asks when it leaves the routine takes the
  // interrupt again before its DPCs, what the line asks meanwhile is served
  // here first too (up to kCallsBeforeDpcs calls, so that a line that never
  // quiets still lets the DPCs run while the spare takes it).
  static void Serve(KINTERRUPT* in, bool runDpcsHere, std::unique_lock<std::mutex>& lock) {
    bool dpcsHere = CallRoutine(in, runDpcsHere, lock);
    for (int calls = 1; dpcsHere && calls < kCallsBeforeDpcs && WantsCall(in); ++calls) {
      dpcsHere = CallRoutine(in, runDpcsHere, lock);
    }
    if (!dpcsHere) {
      // The delivery thread is back, or the line waits for it.
      if (!runDpcsHere) WakeForCall(in);
      return;
    }
    ++in->inDpcs;
    WakeForCall(in);
    lock.unlock();
    detail::RunClaimedDpcs();
    lock.lock();
    --in->inDpcs;
  }

  // The routine's call itself, with the line's mutex held (released
  // meanwhile): true when DPCs wait to run on this thread.
  static bool CallRoutine(KINTERRUPT* in, bool runDpcsHere, std::unique_lock<std::mutex>& lock) {
    LineState& line = *in->line;
    const uint64_t edges = line.edges;
    in->seenEdges = edges;
    in->calling = true;
    const int processor = static_cast<int>(in->nextProcessor++ % DpcWorkerCount());
    lock.unlock();
    detail::SetCurrentProcessor(processor);
    KIRQL old;
    detail::BeginServiceRoutine(runDpcsHere);
    KeRaiseIrql(DEVICE_LEVEL, &old);
    BOOLEAN claimed;
    {
      plat::WakeBatch wakeAfterRoutine;
      KeAcquireSpinLockAtDpcLevel(in->lock);
      claimed = in->routine(in, in->context);
      KeReleaseSpinLockFromDpcLevel(in->lock);
    }
    KeLowerIrql(old);
    const bool dpcsHere = detail::EndServiceRoutine();
    lock.lock();
    ++line.serviceCalls;
    in->parked = !claimed;
    in->parkedEdges = edges;
    in->calling = false;
    return dpcsHere;
  }

  // On a lent idle processor: serves the line's interrupts until none asks;
  // then the thread is its own again.
  static void ServeLent(LineState& line) {
    UserProcess* process = detail::SetCurrentUserProcess(nullptr);
    std::unique_lock<std::mutex> lock(line.mutex);
    for (;;) {
      auto it = std::find_if(line.interrupts.begin(), line.interrupts.end(), WantsCall);
      if (it == line.interrupts.end()) break;
      KINTERRUPT* in = *it;
      ++in->lent;
      lentFor = in;
      Serve(in, true, lock);
      lentFor = nullptr;
      if (--in->lent == 0 && in->stopping) line.lentEnded.NotifyAll();
    }
    lock.unlock();
    detail::SetCurrentProcessor(-1);
    detail::SetCurrentUserProcess(process);
  }

  // With the line's mutex held, when in may want a call: wakes the one thread
  // that would make it, unless one awake will anyway. On the real clock an
  // idle processor goes first; a virtual clock keeps to the interrupt's own
  // threads, so that it counts every thread it moves time for.
  static void WakeForCall(KINTERRUPT* in) {
    if (!WantsCall(in)) return;
    const bool sleeping = in->inDpcs > 0 ? in->spareWaiting : in->deliveryWaiting;
    if (!sleeping) return;
    if (!plat::clock::IsVirtual() && LendIdleProcessor(in->line)) return;
    (in->inDpcs > 0 ? in->line->spareChanged : in->line->changed).NotifyAll();
  }

  // With the line's mutex held, after a new edge.
  static void WakeForEdge(LineState& line) {
    for (KINTERRUPT* in : line.interrupts) WakeForCall(in);
  }
};

InterruptLine::InterruptLine() {
  std::lock_guard<std::mutex> guard(linesMutex);
  vector_ = nextVector++;
  lines[vector_] = std::make_shared<LineState>();
}

InterruptLine::~InterruptLine() {
  std::lock_guard<std::mutex> guard(linesMutex);
  lines.erase(vector_);
}

void InterruptLine::SetLevel(bool asserted) {
  plat::WakeBatch wakeAfterUnlock;  // whoever takes the call finds the line's lock free
  std::shared_ptr<LineState> line = FindLine(vector_);
  std::lock_guard<std::mutex> guard(line->mutex);
  line->level = asserted;
  // A line going down asks for no call: nobody to wake.
  if (!asserted) return;
  ++line->edges;
  InterruptDelivery::WakeForEdge(*line);
}

uint64_t InterruptLine::ServiceCalls() const {
  std::shared_ptr<LineState> line = FindLine(vector_);
  std::lock_guard<std::mutex> guard(line->mutex);
  return line->serviceCalls;
}

NTSTATUS IoConnectInterrupt(KINTERRUPT** interruptObject, PKSERVICE_ROUTINE serviceRoutine,
                            void* serviceContext, KSPIN_LOCK* spinLock, ULONG vector, KIRQL,
                            KIRQL, KINTERRUPT_MODE mode, BOOLEAN, KAFFINITY, BOOLEAN) {
  *interruptObject = nullptr;
  std::shared_ptr<LineState> line = FindLine(vector);
  if (!line || !serviceRoutine) return STATUS_INVALID_PARAMETER;
  auto* in = new KINTERRUPT;
  in->line = line;
  in->routine = serviceRoutine;
  in->context = serviceContext;
  KeInitializeSpinLock(&in->ownLock);
  in->lock = spinLock ? spinLock : &in->ownLock;
  in->mode = mode;
  if (mode == Latched) {
    // Read here, not by the new thread: an edge right after the connection counts.
    std::lock_guard<std::mutex> guard(line->mutex);
    in->edgesAtConnect = line->edges;
  }
  in->seenEdges = in->edgesAtConnect;
  {
    std::lock_guard<std::mutex> guard(line->mutex);
    line->interrupts.push_back(in);
  }
  in->delivery = detail::StartServiceThread([in] { InterruptDelivery::Run(in, false); });
  in->spare = detail::StartServiceThread([in] { InterruptDelivery::Run(in, true); });
  *interruptObject = in;
  return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(KINTERRUPT* in) {
  if (!in) return;
  if (in->delivery.get_id() == std::this_thread::get_id() || in->spare.get_id() == std::this_thread::get_id() ||
      lentFor == in) {
    ReportKernelFault("IoDisconnectInterrupt from its own service routine or a DPC it runs");
    return;
  }
  {
    std::unique_lock<std::mutex> lock(in->line->mutex);
    LineState& line = *in->line;
    in->stopping = true;
    std::erase(line.interrupts, in);
    line.changed.NotifyAll();
    line.spareChanged.NotifyAll();
    while (in->lent > 0) line.lentEnded.Wait(lock);
  }
  in->delivery.join();
  in->spare.join();
  delete in;
}

plat::WaitStatus detail::WaitAsIdleProcessor(plat::Waitable& object, uint32_t timeoutMs) {
  if (plat::clock::IsVirtual() || KeGetCurrentIrql() != PASSIVE_LEVEL || lentFor != nullptr || timeoutMs == 0) {
    return plat::WaitForSingleObject(object, timeoutMs).status;
  }
  IdleProcessor& self = plat::detail::ThisThreads<IdleProcessor>();
  const int64_t deadline =
      timeoutMs == plat::kInfinite
          ? plat::clock::kNever
          : plat::clock::AddSaturated(plat::clock::Now(), static_cast<int64_t>(timeoutMs) * plat::clock::kNsPerMs);
  for (;;) {
    uint32_t left = plat::kInfinite;
    if (deadline != plat::clock::kNever) {
      const int64_t ns = deadline - plat::clock::Now();
      // Whole milliseconds, rounded up: the wait never ends early.
      left = ns <= 0 ? 0 : static_cast<uint32_t>((ns + plat::clock::kNsPerMs - 1) / plat::clock::kNsPerMs);
    }
    self.wake.Reset();
    ListIdle(self);
    const plat::WaitResult r = plat::WaitForMultipleObjects({&object, &self.wake}, false, left);
    if (std::shared_ptr<LineState> line = UnlistIdle(self)) InterruptDelivery::ServeLent(*line);
    if (r.status != plat::WaitStatus::kSignaled || r.index == 0) return r.status;
  }
}

bool detail::InterruptAtRest(KINTERRUPT* interrupt) {
  std::lock_guard<std::mutex> guard(interrupt->line->mutex);
  return !interrupt->calling && interrupt->inDpcs == 0 && interrupt->deliveryWaiting;
}

int detail::IdleProcessorCount() {
  std::lock_guard<std::mutex> guard(idleMutex);
  int n = 0;
  for (const IdleProcessor* p = idleFirst; p; p = p->next) ++n;
  return n;
}

BOOLEAN KeSynchronizeExecution(KINTERRUPT* in, PKSYNCHRONIZE_ROUTINE routine, void* context) {
  KIRQL old;
  KeRaiseIrql(DEVICE_LEVEL, &old);
  KeAcquireSpinLockAtDpcLevel(in->lock);
  BOOLEAN result = routine(context);
  KeReleaseSpinLockFromDpcLevel(in->lock);
  KeLowerIrql(old);
  return result;
}

}  // namespace kernel
