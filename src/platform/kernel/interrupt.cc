#include "platform/kernel/interrupt.h"

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/kernel/dpc.h"
#include "platform/kernel/kernel_wait.h"

namespace kernel {

namespace {

struct LineState {
  std::mutex mutex;
  detail::WaitList changed;       // the delivery threads of the interrupts on it
  detail::WaitList spareChanged;  // their spare threads
  bool level = false;
  uint64_t edges = 0;  // calls of SetLevel(true)
  uint64_t serviceCalls = 0;
  int deliveriesInDpcs = 0;  // delivery threads running DPCs: their spares answer
};

std::mutex linesMutex;
std::map<ULONG, std::shared_ptr<LineState>> lines;
ULONG nextVector = 0x30;

std::shared_ptr<LineState> FindLine(ULONG vector) {
  std::lock_guard<std::mutex> guard(linesMutex);
  auto it = lines.find(vector);
  return it == lines.end() ? nullptr : it->second;
}

}  // namespace

// Each interrupt has two threads. The delivery thread calls the service
// routine and then runs the DPCs it queued to idle processors, as a real
// processor does when it leaves the interrupt; while it runs them the spare
// thread calls the routine for what the line asks meanwhile (its DPCs go to
// the processors' workers), since on a real processor an interrupt comes
// before the DPCs that run there. The spare is woken only then.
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
  bool calling = false;        // one of its threads is in the service routine
  bool deliveryInDpcs = false;  // its delivery thread runs DPCs
  std::thread delivery;
  std::thread spare;
};

struct InterruptDelivery {
  // With the line's mutex held.
  static bool Asks(const KINTERRUPT* in) {
    const LineState& line = *in->line;
    if (in->mode == Latched) return line.edges != in->seenEdges;
    return line.level && (!in->parked || line.edges != in->parkedEdges);
  }

  static void Run(KINTERRUPT* in, bool spare) {
    LineState& line = *in->line;
    std::unique_lock<std::mutex> lock(line.mutex);
    for (;;) {
      if (spare) {
        while (!in->stopping && !(in->deliveryInDpcs && !in->calling && Asks(in))) line.spareChanged.Wait(lock);
      } else {
        while (!in->stopping && !(!in->calling && Asks(in))) line.changed.Wait(lock);
      }
      if (in->stopping) return;
      const uint64_t edges = line.edges;
      in->seenEdges = edges;
      in->calling = true;
      const int processor = static_cast<int>(in->nextProcessor++ % DpcWorkerCount());
      lock.unlock();
      detail::SetCurrentProcessor(processor);
      KIRQL old;
      detail::BeginServiceRoutine(!spare);
      KeRaiseIrql(DEVICE_LEVEL, &old);
      KeAcquireSpinLockAtDpcLevel(in->lock);
      BOOLEAN claimed = in->routine(in, in->context);
      KeReleaseSpinLockFromDpcLevel(in->lock);
      KeLowerIrql(old);
      const bool dpcsHere = detail::EndServiceRoutine();
      lock.lock();
      ++line.serviceCalls;
      in->parked = !claimed;
      in->parkedEdges = edges;
      in->calling = false;
      if (spare) {
        // The delivery thread is back, or the line waits for it.
        if (!in->deliveryInDpcs && Asks(in)) line.changed.NotifyAll();
        continue;
      }
      if (!dpcsHere) continue;
      in->deliveryInDpcs = true;
      ++line.deliveriesInDpcs;
      if (Asks(in)) line.spareChanged.NotifyAll();
      lock.unlock();
      detail::RunClaimedDpcs();
      lock.lock();
      in->deliveryInDpcs = false;
      --line.deliveriesInDpcs;
    }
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
  std::shared_ptr<LineState> line = FindLine(vector_);
  std::lock_guard<std::mutex> guard(line->mutex);
  line->level = asserted;
  // A line going down asks for no call: nobody to wake.
  if (!asserted) return;
  ++line->edges;
  line->changed.NotifyAll();
  if (line->deliveriesInDpcs > 0) line->spareChanged.NotifyAll();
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
  in->delivery = detail::StartServiceThread([in] { InterruptDelivery::Run(in, false); });
  in->spare = detail::StartServiceThread([in] { InterruptDelivery::Run(in, true); });
  *interruptObject = in;
  return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(KINTERRUPT* in) {
  if (!in) return;
  if (in->delivery.get_id() == std::this_thread::get_id() || in->spare.get_id() == std::this_thread::get_id()) {
    ReportKernelFault("IoDisconnectInterrupt from its own service routine or a DPC it runs");
    return;
  }
  {
    std::lock_guard<std::mutex> guard(in->line->mutex);
    in->stopping = true;
    in->line->changed.NotifyAll();
    in->line->spareChanged.NotifyAll();
  }
  in->delivery.join();
  in->spare.join();
  delete in;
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
