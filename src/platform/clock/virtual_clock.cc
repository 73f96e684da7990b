/*
 * Implements the virtual source and the WaitCore hooks behind it, all run under the wait lock.
 * Switch moves every waiter deadline and armed timer onto the new source with its remaining time
 * kept, and restarts the worker counts. A thread's registration is tied to the generation, which
 * each switch bumps. Advancing repeatedly waits until workers block, sets time to the earliest
 * deadline and wakes what is due there. Service threads are counted globally, so each newly
 * installed clock counts them from the start.
 */
#include "platform/clock/virtual_clock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/clock/clock_state.h"
#include "platform/win32/wait_core.h"
#include "platform/win32/waitable_timer.h"

namespace plat {

namespace {

using clock::ClockState;

// The generation this thread registered under: 0 when unregistered, and stale once a switch bumps
// the generation.
[[gnu::tls_model("initial-exec")]] constinit thread_local uint64_t t_workerGeneration = 0;
[[gnu::tls_model("initial-exec")]] constinit thread_local bool t_serviceThread = false;
int g_serviceThreads = 0;  // guarded by the wait lock
WaitableTimer* g_timers = nullptr;  // guarded by the wait lock

// Keeps the remaining time: deadline 500 with oldNow 200 and newNow 1000 becomes 1300. An overdue
// deadline stays just as overdue, and kNever stays kNever.
int64_t Shift(int64_t deadline, int64_t oldNow, int64_t newNow) {
  if (deadline == clock::kNever) return deadline;
  const int64_t remaining = deadline - oldNow;
  return remaining <= 0 ? newNow + remaining : clock::AddSaturated(newNow, remaining);
}

void SetVirtualNow(int64_t now) { clock::State().virtualNow.store(now, std::memory_order_release); }

// Waits until every registered worker is blocked. A worker that never blocks
// would hang the test; say so once rather than stay silent.
void WaitIdleLocked(std::unique_lock<std::mutex>& lock) {
  ClockState& c = clock::State();
  bool warned = false;
  // A registered thread that advances the clock is running, but not in the way.
  const int self = WaitCore::IsWorkerThread() ? 1 : 0;
  while (c.blockedWorkers < c.workers - self) {
    // Loops on the condition because wait_for may return spuriously, or on a notify that does not
    // yet satisfy it; the warning prints at most once per call.
    if (c.idle.wait_for(lock, std::chrono::seconds(30)) == std::cv_status::timeout && !warned) {
      std::fprintf(stderr, "VirtualClock: %d of %d workers still running after 30 s\n",
                   c.workers - c.blockedWorkers, c.workers);
      warned = true;
    }
  }
}

// The old time and the old system time are read before any state changes, and all of it happens
// under the wait lock, so waiters and timers change source together.
void Switch(bool toVirtual, int64_t virtualStart, bool autoAdvance) {
  ClockState& c = clock::State();
  std::lock_guard<std::mutex> lock(WaitCore::Lock());
  const int64_t oldNow = clock::Now();
  const int64_t realNow = clock::MonotonicNow();
  const int64_t newNow = toVirtual ? virtualStart : realNow;
  // System time goes on from where it stood, on the new source.
  const int64_t system100 = clock::SystemTime100ns();
  c.switches.fetch_add(1);  // waits on the real clock hold off meanwhile
  WaitCore::Rebase(oldNow, newNow);
  SetVirtualNow(newNow);
  // Chosen so that Now()/100 plus this offset equals system100 at newNow, so virtual system time
  // goes on without a jump.
  c.systemOffset100.store(toVirtual ? system100 - newNow / 100 : clock::RealSystemOffset100());
  c.isVirtual.store(toVirtual);
  ++c.generation;  // registered workers belong to the old source
  c.switches.fetch_add(1);
  // Service threads count from the start; woken here, each is counted as
  // blocked again once it is back in its wait.
  WaitCore::WakeEveryone();
  c.workers = toVirtual ? g_serviceThreads : 0;
  c.blockedWorkers = 0;
  c.autoAdvance = autoAdvance;
  c.idle.notify_all();
}

}  // namespace

// Runs inside Switch under the wait lock; each timer's due time is also changed under its own
// object lock.
void WaitCore::Rebase(int64_t oldNow, int64_t newNow) {
  for (Waiter* w = FirstWaiter(); w != nullptr; w = w->next) {
    w->timeoutDeadline.store(Shift(w->timeoutDeadline.load(), oldNow, newNow));
  }
  for (WaitableTimer* t = g_timers; t != nullptr; t = t->nextTimer_) {
    std::lock_guard<SpinLock> guard(ObjectLock(*t));
    if (t->armed_) t->dueNs_ = Shift(t->dueNs_, oldNow, newNow);
  }
}

// Does nothing unless the source is virtual, auto-advance is on and every worker is blocked. Time
// never goes backwards: a deadline already past only wakes its waiters at the current time.
void WaitCore::MaybeAutoAdvance() {
  ClockState& c = clock::State();
  if (!c.isVirtual.load() || !c.autoAdvance || c.blockedWorkers < c.workers) return;
  const int64_t next = EarliestDeadline();
  if (next == clock::kNever) return;
  const int64_t now = std::max(clock::Now(), next);
  SetVirtualNow(now);
  WakeDue(now);
}

// Counts a worker only on a virtual source; on the real one it returns 0, which IsWorkerThread and
// LeaveWorker treat as unregistered.
uint64_t WaitCore::RegisterWorker() {
  ClockState& c = clock::State();
  if (!c.isVirtual.load()) return 0;
  ++c.workers;
  return c.generation;
}

void WaitCore::EnterWorker(uint64_t generation) { t_workerGeneration = generation; }

void WaitCore::LeaveWorker(uint64_t generation) {
  ClockState& c = clock::State();
  t_workerGeneration = 0;
  // Switch already dropped workers registered under an earlier source from the counts, so
  // decrementing again would undercount.
  if (generation == 0 || generation != c.generation) return;
  --c.workers;
  c.idle.notify_all();
  MaybeAutoAdvance();
}

bool WaitCore::IsWorkerThread() {
  // Service threads count as workers whenever a virtual clock is installed, whatever the
  // generation.
  if (t_serviceThread) return clock::State().isVirtual.load();
  return t_workerGeneration != 0 && t_workerGeneration == clock::State().generation;
}

void WaitCore::AddTimer(WaitableTimer& timer) {
  timer.nextTimer_ = g_timers;
  if (g_timers != nullptr) g_timers->prevTimer_ = &timer;
  g_timers = &timer;
}

void WaitCore::RemoveTimer(WaitableTimer& timer) {
  if (timer.prevTimer_ != nullptr) timer.prevTimer_->nextTimer_ = timer.nextTimer_;
  else g_timers = timer.nextTimer_;
  if (timer.nextTimer_ != nullptr) timer.nextTimer_->prevTimer_ = timer.prevTimer_;
}

void RegisterServiceThread() {
  std::lock_guard<std::mutex> lock(WaitCore::Lock());
  // A repeated call from the same thread is ignored, so the global count stays at one per thread.
  if (t_serviceThread) return;
  t_serviceThread = true;
  ++g_serviceThreads;
  if (clock::State().isVirtual.load()) ++clock::State().workers;
}

void UnregisterServiceThread() {
  std::lock_guard<std::mutex> lock(WaitCore::Lock());
  if (!t_serviceThread) return;
  t_serviceThread = false;
  --g_serviceThreads;
  ClockState& c = clock::State();
  if (!c.isVirtual.load()) return;
  --c.workers;
  c.idle.notify_all();
  // The leaving thread may have been the last one not blocked, so auto-advance may now move.
  WaitCore::MaybeAutoAdvance();
}

VirtualClock::VirtualClock() : VirtualClock(Options{}) {}

VirtualClock::VirtualClock(Options options) {
  if (clock::State().isVirtual.load()) {
    std::fprintf(stderr, "VirtualClock: a virtual clock is already installed\n");
    std::abort();
  }
  Switch(true, options.startNs, options.autoAdvance);
  // Zero keeps the offset that Switch computed, so system time goes on from the real wall clock.
  if (options.startWallTime100ns != 0) {
    std::lock_guard<std::mutex> lock(WaitCore::Lock());
    clock::State().systemOffset100.store(options.startWallTime100ns - options.startNs / 100);
  }
}

VirtualClock::~VirtualClock() { Switch(false, 0, false); }

int64_t VirtualClock::Now() const { return clock::Now(); }

void VirtualClock::Advance(int64_t ns) {
  std::unique_lock<std::mutex> lock(WaitCore::Lock());
  // A negative ns counts as 0, and the target saturates at kNever.
  const int64_t target = clock::AddSaturated(clock::Now(), std::max<int64_t>(ns, 0));
  // Each pass lets the woken workers run until they block again before it looks for the next
  // deadline, so deadlines the woken code sets inside the interval are honoured too.
  for (;;) {
    WaitIdleLocked(lock);
    const int64_t next = WaitCore::EarliestDeadline();
    if (next > target) break;
    const int64_t now = std::max(clock::Now(), next);
    SetVirtualNow(now);
    WaitCore::WakeDue(now);
  }
  // Time lands exactly on the target even when the last deadline came earlier; then the workers
  // settle once more.
  SetVirtualNow(target);
  WaitIdleLocked(lock);
}

bool VirtualClock::AdvanceToNext() {
  std::unique_lock<std::mutex> lock(WaitCore::Lock());
  WaitIdleLocked(lock);
  const int64_t next = WaitCore::EarliestDeadline();
  if (next == clock::kNever) return false;
  const int64_t now = std::max(clock::Now(), next);
  SetVirtualNow(now);
  WaitCore::WakeDue(now);
  WaitIdleLocked(lock);
  return true;
}

void VirtualClock::WaitIdle() {
  std::unique_lock<std::mutex> lock(WaitCore::Lock());
  WaitIdleLocked(lock);
}

void VirtualClock::SetAutoAdvance(bool on) {
  std::lock_guard<std::mutex> lock(WaitCore::Lock());
  clock::State().autoAdvance = on;
  WaitCore::MaybeAutoAdvance();
}

void VirtualClock::RegisterCurrentThread() {
  std::lock_guard<std::mutex> lock(WaitCore::Lock());
  if (WaitCore::IsWorkerThread()) return;
  WaitCore::EnterWorker(WaitCore::RegisterWorker());
}

void VirtualClock::UnregisterCurrentThread() {
  std::lock_guard<std::mutex> lock(WaitCore::Lock());
  if (!WaitCore::IsWorkerThread()) return;
  WaitCore::LeaveWorker(clock::State().generation);
}

int VirtualClock::Workers() const {
  std::lock_guard<std::mutex> lock(WaitCore::Lock());
  return clock::State().workers;
}

int VirtualClock::BlockedWorkers() const {
  std::lock_guard<std::mutex> lock(WaitCore::Lock());
  return clock::State().blockedWorkers;
}

int VirtualClock::PendingDeadlines() const {
  std::lock_guard<std::mutex> lock(WaitCore::Lock());
  int pending = 0;
  // Counts only blocked waiters with a finite wake deadline; untimed waits never end by
  // themselves.
  for (Waiter* w = WaitCore::FirstWaiter(); w != nullptr; w = w->next) {
    if (w->blocked && w->wakeDeadline != clock::kNever) ++pending;
  }
  return pending;
}

}  // namespace plat
