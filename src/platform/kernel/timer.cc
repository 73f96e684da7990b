#include "platform/kernel/timer.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/kernel/kernel_clock.h"
#include "platform/kernel/kernel_wait.h"
#include "platform/kernel/sync.h"
#include "platform/win32/wake_word.h"

namespace kernel {

namespace {

std::atomic<void (*)()> expiryHook{nullptr};

// One thread that expires timers in due order and queues their DPCs.
class TimerQueue {
 public:
  static TimerQueue& Instance() {
    static TimerQueue queue;
    return queue;
  }

  BOOLEAN Set(KTIMER* timer, LARGE_INTEGER dueTime, KDPC* dpc) {
    uint64_t now = KernelNowNanoseconds();
    int processor = static_cast<int>(KeGetCurrentProcessorNumber());
    uint64_t due;
    if (dueTime.QuadPart < 0) {
      due = now + static_cast<uint64_t>(-dueTime.QuadPart) * 100;
    } else {
      due = static_cast<uint64_t>(dueTime.QuadPart) * 100;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    BOOLEAN was = RemoveLocked(timer);
    timer->dueNs = due;
    timer->sequence = ++sequence_;
    timer->dpc = dpc;
    timer->inserted = true;
    timer->signalled = false;
    timer->processor = processor;
    pending_.insert({due, timer->sequence, timer});
    changed_.NotifyAll();
    return was;
  }

  BOOLEAN Cancel(KTIMER* timer) {
    std::lock_guard<std::mutex> guard(mutex_);
    return RemoveLocked(timer);
  }

  BOOLEAN State(KTIMER* timer) {
    std::lock_guard<std::mutex> guard(mutex_);
    return timer->signalled ? TRUE : FALSE;
  }

  void Initialize(KTIMER* timer, TIMER_TYPE type) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (timer->inserted) ReportKernelFault("KeInitializeTimer on a waiting timer");
    timer->type = type;
    timer->signalled = false;
    timer->dpc = nullptr;
  }

 private:
  struct Entry {
    uint64_t due;
    uint64_t sequence;
    KTIMER* timer;
    bool operator<(const Entry& o) const {
      return due != o.due ? due < o.due : sequence < o.sequence;
    }
  };

  TimerQueue() {
    // The DPC pool must outlive this queue's thread, so it is made first.
    (void)DpcWorkerCount();
    thread_ = detail::StartServiceThread([this] { Run(); });
  }

  ~TimerQueue() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stopping_ = true;
      changed_.NotifyAll();
    }
    thread_.join();
  }

  BOOLEAN RemoveLocked(KTIMER* timer) {
    if (!timer->inserted) return FALSE;
    pending_.erase({timer->dueNs, timer->sequence, timer});
    timer->inserted = false;
    return TRUE;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      if (pending_.empty()) {
        changed_.Wait(lock);
        continue;
      }
      Entry first = *pending_.begin();
      if (first.due > KernelNowNanoseconds()) {
        changed_.WaitUntil(lock, first.due > static_cast<uint64_t>(detail::kNoDeadline)
                                     ? detail::kNoDeadline
                                     : static_cast<int64_t>(first.due));
        continue;
      }
      pending_.erase(pending_.begin());
      first.timer->inserted = false;
      first.timer->signalled = true;
      // Queued under the timer lock, so a cancel that returns TRUE always
      // comes before the DPC is queued; but its worker is woken only once the
      // lock is free, as the DPC often sets its timer again at once and would
      // find the lock still held.
      if (first.timer->dpc) {
        {
          plat::WakeBatch wakeAfterUnlock;
          detail::SetCurrentProcessor(first.timer->processor);
          KeInsertQueueDpc(first.timer->dpc, nullptr, nullptr);
          if (void (*hook)() = expiryHook.load(std::memory_order_acquire)) hook();
          lock.unlock();
        }
        lock.lock();
      }
    }
  }

  std::mutex mutex_;
  detail::WaitList changed_;
  std::set<Entry> pending_;
  uint64_t sequence_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

void KeInitializeTimer(KTIMER* timer) { KeInitializeTimerEx(timer, NotificationTimer); }

void KeInitializeTimerEx(KTIMER* timer, TIMER_TYPE type) {
  TimerQueue::Instance().Initialize(timer, type);
}

BOOLEAN KeSetTimer(KTIMER* timer, LARGE_INTEGER dueTime, KDPC* dpc) {
  plat::WakeBatch wakeAfterUnlock;  // the timer thread's wake, once its lock is free
  return TimerQueue::Instance().Set(timer, dueTime, dpc);
}

BOOLEAN KeCancelTimer(KTIMER* timer) { return TimerQueue::Instance().Cancel(timer); }

BOOLEAN KeReadStateTimer(KTIMER* timer) { return TimerQueue::Instance().State(timer); }

void detail::SetTimerExpiryHook(void (*hook)()) { expiryHook.store(hook, std::memory_order_release); }

}  // namespace kernel
