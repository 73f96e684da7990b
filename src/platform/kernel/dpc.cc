#include "platform/kernel/dpc.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/kernel/sync.h"

namespace kernel {

namespace {

class DpcPool {
 public:
  static DpcPool& Instance() {
    static DpcPool pool;
    return pool;
  }

  BOOLEAN Insert(KDPC* dpc, void* a1, void* a2) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (dpc->queued) return FALSE;
    dpc->argument1 = a1;
    dpc->argument2 = a2;
    dpc->queued = true;
    dpc->ticket = ++lastTicket_;
    outstanding_.insert(dpc->ticket);
    queue_.push_back(dpc);
    work_.notify_one();
    return TRUE;
  }

  BOOLEAN Remove(KDPC* dpc) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!dpc->queued) return FALSE;
    queue_.erase(std::find(queue_.begin(), queue_.end(), dpc));
    dpc->queued = false;
    outstanding_.erase(dpc->ticket);
    flushed_.notify_all();
    return TRUE;
  }

  void Flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t last = lastTicket_;
    flushed_.wait(lock, [&] { return outstanding_.empty() || *outstanding_.begin() > last; });
  }

  void Initialize(KDPC* dpc, PKDEFERRED_ROUTINE routine, void* context) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (dpc->queued) ReportKernelFault("KeInitializeDpc on a queued DPC");
    dpc->routine = routine;
    dpc->context = context;
  }

  uint64_t Started() const { return started_.load(); }
  unsigned Workers() const { return static_cast<unsigned>(workers_.size()); }

 private:
  DpcPool() {
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { Run(); });
  }

  ~DpcPool() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stopping_ = true;
      work_.notify_all();
    }
    for (std::thread& t : workers_) t.join();
  }

  void Run() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      KDPC* dpc = queue_.front();
      queue_.pop_front();
      dpc->queued = false;
      uint64_t ticket = dpc->ticket;
      PKDEFERRED_ROUTINE routine = dpc->routine;
      void* context = dpc->context;
      void* a1 = dpc->argument1;
      void* a2 = dpc->argument2;
      lock.unlock();
      started_.fetch_add(1);
      routine(dpc, context, a1, a2);
      if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
        ReportKernelFault("a DPC routine returned at another level");
        KeLowerIrql(DISPATCH_LEVEL);
      }
      lock.lock();
      outstanding_.erase(ticket);
      flushed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable flushed_;
  std::deque<KDPC*> queue_;
  std::set<uint64_t> outstanding_;  // tickets queued or running
  uint64_t lastTicket_ = 0;
  bool stopping_ = false;
  std::atomic<uint64_t> started_{0};
  std::vector<std::thread> workers_;
};

}  // namespace

void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, void* context) {
  DpcPool::Instance().Initialize(dpc, routine, context);
}

BOOLEAN KeInsertQueueDpc(KDPC* dpc, void* a1, void* a2) {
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

uint64_t DpcRoutinesStarted() { return DpcPool::Instance().Started(); }
unsigned DpcWorkerCount() { return DpcPool::Instance().Workers(); }

}  // namespace kernel
