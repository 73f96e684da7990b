#include "platform/kernel/dpc.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/kernel/kernel_wait.h"
#include "platform/kernel/sync.h"
#include "platform/win32/waitable.h"

namespace kernel {

namespace {

[[gnu::tls_model("initial-exec")]] constinit thread_local int currentProcessor = -1;
// On an interrupt's delivery thread while its service routine runs.
[[gnu::tls_model("initial-exec")]] constinit thread_local bool inServiceRoutine = false;
// Past this many host cores the pool's workers gain nothing.
constexpr unsigned kMaxProcessors = 4;

// The processors whose queues that thread runs once the routine has returned;
// each is claimed by one thread at a time, so there are never more than the
// pool's processors.
struct ClaimedProcessors {
  int count = 0;
  int numbers[kMaxProcessors] = {};
  bool empty() const { return count == 0; }
};
[[gnu::tls_model("initial-exec")]] constinit thread_local ClaimedProcessors claimedHere;

class DpcPool {
 public:
  static DpcPool& Instance() {
    static DpcPool pool;
    return pool;
  }

  BOOLEAN Insert(KDPC* dpc, void* a1, void* a2) {
    const int here = CurrentProcessor();
    std::lock_guard<std::mutex> guard(mutex_);
    if (dpc->queued) return FALSE;
    const int cpu = dpc->targetProcessor >= 0 ? dpc->targetProcessor : here;
    dpc->argument1 = a1;
    dpc->argument2 = a2;
    dpc->queued = true;
    dpc->ticket = ++lastTicket_;
    dpc->queuedOn = cpu;
    outstanding_.insert(dpc->ticket);
    Processor& p = *cpus_[cpu];
    p.queue.push_back(dpc);
    // A processor that runs its queue already takes this one in turn, so
    // only an idle one needs someone to run it.
    if (p.runner != Runner::kNone) return TRUE;
    if (inServiceRoutine) {
      // As on a real processor, the queue runs when the interrupt routine
      // returns, on its thread: no hand-off to the worker.
      p.runner = Runner::kInterruptThread;
      claimedHere.numbers[claimedHere.count++] = cpu;
    } else {
      p.runner = Runner::kWorker;
      p.work.NotifyAll();
    }
    return TRUE;
  }

  // On an interrupt's delivery thread once its routine has returned: runs the
  // queues it claimed, each as its processor.
  void RunClaimed() {
    const int delivery = currentProcessor;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    std::unique_lock<std::mutex> lock(mutex_);
    for (int i = 0; i < claimedHere.count; ++i) {
      const int cpu = claimedHere.numbers[i];
      Processor& p = *cpus_[cpu];
      currentProcessor = cpu;
      // What is queued from now on (a DPC queueing itself again, say) is left
      // to the worker, so that the interrupt is not held up for long.
      RunQueue(p, lastTicket_, lock);
      p.runner = Runner::kNone;
      if (!p.queue.empty()) {
        p.runner = Runner::kWorker;
        p.work.NotifyAll();
      }
    }
    claimedHere.count = 0;
    lock.unlock();
    currentProcessor = delivery;
    KeLowerIrql(old);
  }

  BOOLEAN Remove(KDPC* dpc) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!dpc->queued) return FALSE;
    std::deque<KDPC*>& q = cpus_[dpc->queuedOn]->queue;
    q.erase(std::find(q.begin(), q.end(), dpc));
    dpc->queued = false;
    outstanding_.erase(dpc->ticket);
    flushed_.NotifyAll();
    return TRUE;
  }

  void Flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t last = lastTicket_;
    while (!outstanding_.empty() && *outstanding_.begin() <= last) flushed_.Wait(lock);
  }

  void Initialize(KDPC* dpc, PKDEFERRED_ROUTINE routine, void* context) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (dpc->queued) ReportKernelFault("KeInitializeDpc on a queued DPC");
    dpc->routine = routine;
    dpc->context = context;
    dpc->targetProcessor = -1;
  }

  void SetTarget(KDPC* dpc, CCHAR number) {
    if (number < 0 || static_cast<size_t>(number) >= cpus_.size()) {
      ReportKernelFault("KeSetTargetProcessorDpc to a processor that does not exist");
      return;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    dpc->targetProcessor = number;
  }

  int CurrentProcessor() const {
    if (currentProcessor >= 0) return currentProcessor;
    return static_cast<int>(plat::CurrentThreadKey() % cpus_.size());
  }

  uint64_t Started() const { return started_.load(); }
  unsigned Workers() const { return static_cast<unsigned>(cpus_.size()); }

 private:
  enum class Runner { kNone, kWorker, kInterruptThread };
  struct Processor {
    std::deque<KDPC*> queue;
    Runner runner = Runner::kNone;  // who runs the queue until it is empty
    detail::WaitList work;
    std::thread thread;
  };

  DpcPool() {
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, kMaxProcessors);
    for (unsigned i = 0; i < n; ++i) cpus_.push_back(std::make_unique<Processor>());
    for (unsigned i = 0; i < n; ++i) {
      cpus_[i]->thread = detail::StartServiceThread([this, i] { Run(static_cast<int>(i)); });
    }
  }

  ~DpcPool() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stopping_ = true;
      for (auto& p : cpus_) p->work.NotifyAll();
    }
    for (auto& p : cpus_) p->thread.join();
  }

  void Run(int cpu) {
    currentProcessor = cpu;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    Processor& p = *cpus_[cpu];
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // Whoever queues to an idle processor names its runner: the worker, which
      // it then wakes, or itself, an interrupt's thread.
      while (!stopping_ && p.runner != Runner::kWorker) p.work.Wait(lock);
      if (p.runner != Runner::kWorker) return;
      RunQueue(p, UINT64_MAX, lock);
      p.runner = Runner::kNone;
    }
  }

  // Runs p's DPCs in order, those up to ticket last; lock held on entry and exit.
  void RunQueue(Processor& p, uint64_t last, std::unique_lock<std::mutex>& lock) {
    while (!p.queue.empty() && p.queue.front()->ticket <= last) {
      KDPC* dpc = p.queue.front();
      p.queue.pop_front();
      dpc->queued = false;
      uint64_t ticket = dpc->ticket;
      PKDEFERRED_ROUTINE routine = dpc->routine;
      void* context = dpc->context;
      void* a1 = dpc->argument1;
      void* a2 = dpc->argument2;
      lock.unlock();
      started_.fetch_add(1);
      {
        // Whom the routine wakes runs once it is done with its locks.
        plat::WakeBatch wakeAfterRoutine;
        routine(dpc, context, a1, a2);
      }
      detail::ReleaseSpinLocksLeftHeld("a DPC routine returned with a spin lock held");
      if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
        ReportKernelFault("a DPC routine returned at another level");
        KeLowerIrql(DISPATCH_LEVEL);
      }
      lock.lock();
      outstanding_.erase(ticket);
      flushed_.NotifyAll();
    }
  }

  std::mutex mutex_;  // every queue, and the queue fields of every DPC
  std::vector<std::unique_ptr<Processor>> cpus_;
  detail::WaitList flushed_;
  std::set<uint64_t> outstanding_;  // tickets queued or running
  uint64_t lastTicket_ = 0;
  bool stopping_ = false;
  std::atomic<uint64_t> started_{0};
};

}  // namespace

void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, void* context) {
  DpcPool::Instance().Initialize(dpc, routine, context);
}

BOOLEAN KeInsertQueueDpc(KDPC* dpc, void* a1, void* a2) {
  plat::WakeBatch wakeAfterUnlock;  // the worker's wake, once the queues' lock is free
  return DpcPool::Instance().Insert(dpc, a1, a2);
}

BOOLEAN KeRemoveQueueDpc(KDPC* dpc) { return DpcPool::Instance().Remove(dpc); }

void KeFlushQueuedDpcs() {
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
    ReportKernelFault("KeFlushQueuedDpcs above PASSIVE_LEVEL");
    return;
  }
  DpcPool::Instance().Flush();
}

void KeSetTargetProcessorDpc(KDPC* dpc, CCHAR number) { DpcPool::Instance().SetTarget(dpc, number); }

ULONG KeGetCurrentProcessorNumber() {
  return static_cast<ULONG>(DpcPool::Instance().CurrentProcessor());
}

uint64_t DpcRoutinesStarted() { return DpcPool::Instance().Started(); }
unsigned DpcWorkerCount() { return DpcPool::Instance().Workers(); }

void detail::SetCurrentProcessor(int number) { currentProcessor = number; }

void detail::BeginServiceRoutine(bool runDpcsHere) { inServiceRoutine = runDpcsHere; }

bool detail::EndServiceRoutine() {
  inServiceRoutine = false;
  return !claimedHere.empty();
}

void detail::RunClaimedDpcs() {
  if (!claimedHere.empty()) DpcPool::Instance().RunClaimed();
}

}  // namespace kernel
