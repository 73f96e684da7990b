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
  detail::WaitList changed;
  bool level = false;
  uint64_t edges = 0;  // calls of SetLevel(true)
  uint64_t serviceCalls = 0;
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

struct KINTERRUPT {
  std::shared_ptr<LineState> line;
  PKSERVICE_ROUTINE routine;
  void* context;
  KSPIN_LOCK ownLock;
  KSPIN_LOCK* lock;
  KINTERRUPT_MODE mode;
  bool stopping = false;
  uint64_t edgesAtConnect = 0;  // a latched line answers the edges after these
  std::thread thread;
};

struct InterruptDelivery {
  static void Run(KINTERRUPT* in) {
    LineState& line = *in->line;
    std::unique_lock<std::mutex> lock(line.mutex);
    uint64_t seenEdges = in->edgesAtConnect;
    bool parked = false;  // level high but unclaimed: wait for a change
    uint64_t parkedEdges = 0;
    unsigned nextProcessor = 0;
    auto ready = [&] {
      if (in->stopping) return true;
      if (in->mode == Latched) return line.edges != seenEdges;
      return line.level && (!parked || line.edges != parkedEdges);
    };
    for (;;) {
      while (!ready()) line.changed.Wait(lock);
      if (in->stopping) return;
      uint64_t edges = line.edges;
      seenEdges = edges;
      lock.unlock();
      detail::SetCurrentProcessor(static_cast<int>(nextProcessor++ % DpcWorkerCount()));
      KIRQL old;
      KeRaiseIrql(DEVICE_LEVEL, &old);
      KeAcquireSpinLockAtDpcLevel(in->lock);
      BOOLEAN claimed = in->routine(in, in->context);
      KeReleaseSpinLockFromDpcLevel(in->lock);
      KeLowerIrql(old);
      lock.lock();
      ++line.serviceCalls;
      parked = !claimed;
      parkedEdges = edges;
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
  if (asserted) ++line->edges;
  line->level = asserted;
  line->changed.NotifyAll();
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
  in->thread = detail::StartServiceThread([in] { InterruptDelivery::Run(in); });
  *interruptObject = in;
  return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(KINTERRUPT* in) {
  if (!in) return;
  if (in->thread.get_id() == std::this_thread::get_id()) {
    ReportKernelFault("IoDisconnectInterrupt from its own service routine");
    return;
  }
  {
    std::lock_guard<std::mutex> guard(in->line->mutex);
    in->stopping = true;
    in->line->changed.NotifyAll();
  }
  in->thread.join();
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
