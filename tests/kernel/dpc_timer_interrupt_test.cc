// DPCs on the worker pool, one-shot timers and interrupt delivery.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/kernel/dpc.h"
#include "platform/kernel/interrupt.h"
#include "platform/kernel/timer.h"
#include "support/wait_until.h"

namespace kernel {
namespace {

using zorv::testing::WaitUntil;

struct Rendezvous {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
};

// Each DPC counts itself in, raises the shared peak, waits until a peak of two has been seen (or
// the wait times out), then counts itself out and records a finished run.
void MeetOthers(KDPC*, void* context, void*, void*) {
  auto* r = static_cast<Rendezvous*>(context);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  int now = ++r->inside;
  // Lock-free maximum: on failure compare_exchange_weak reloads seen, and the loop ends once now
  // is no longer above it or the swap succeeds.
  for (int seen = r->most.load(); now > seen && !r->most.compare_exchange_weak(seen, now);) {
  }
  // If the DPCs ran one after another, each would wait out the whole 2000 timeout here, and the
  // peak would stay 1.
  WaitUntil([&] { return r->release.load() || r->most.load() >= 2; }, 2000);
  --r->inside;
  ++r->runs;
}

// With two workers the modulo sends the four DPCs to processors 0, 1, 0, 1, so at least two of
// them can be inside MeetOthers together.
TEST(KernelDpc, DpcsOnDifferentProcessorsRunAtOnce) {
  ASSERT_GE(DpcWorkerCount(), 2u);
  Rendezvous r;
  KDPC dpcs[4];
  for (int i = 0; i < 4; ++i) {
    KeInitializeDpc(&dpcs[i], MeetOthers, &r);
    KeSetTargetProcessorDpc(&dpcs[i], static_cast<CCHAR>(i % DpcWorkerCount()));
    EXPECT_TRUE(KeInsertQueueDpc(&dpcs[i], nullptr, nullptr));
  }
  KeFlushQueuedDpcs();
  EXPECT_EQ(r.runs.load(), 4);
  EXPECT_GE(r.most.load(), 2) << "two DPCs were never inside at the same time";
}

// Adds the first argument's value to the counter, so the final sum shows which queued argument a
// run actually received; a null argument adds 0.
void CountArguments(KDPC*, void* context, void* a1, void*) {
  static_cast<std::atomic<uintptr_t>*>(context)->fetch_add(reinterpret_cast<uintptr_t>(a1));
}

TEST(KernelDpc, AQueuedDpcKeepsItsFirstArgumentsAndCanBeTakenBack) {
  std::atomic<uintptr_t> sum{0};
  Rendezvous blocker;
  KDPC hold, counted;
  KeInitializeDpc(&hold, MeetOthers, &blocker);
  KeInitializeDpc(&counted, CountArguments, &sum);
  // Occupy every processor so the queues hold still.
  std::vector<KDPC> holds(DpcWorkerCount());
  blocker.most = 0;
  for (size_t i = 0; i < holds.size(); ++i) {
    // A lambda without captures converts to the plain routine pointer; every hold DPC blocks its
    // processor until blocker.release, so counted stays queued.
    KeInitializeDpc(&holds[i], [](KDPC*, void* c, void*, void*) {
      WaitUntil([&] { return static_cast<Rendezvous*>(c)->release.load(); });
    }, &blocker);
    KeSetTargetProcessorDpc(&holds[i], static_cast<CCHAR>(i));
    KeInsertQueueDpc(&holds[i], nullptr, nullptr);
  }
  // Trace: queuing with 5 succeeds; queuing again with 7 fails and keeps 5; the first removal
  // succeeds and the second finds nothing queued; queuing with 3 succeeds. So the expected sum is
  // 3, not 5, 7 or 15.
  EXPECT_TRUE(KeInsertQueueDpc(&counted, reinterpret_cast<void*>(5), nullptr));
  EXPECT_FALSE(KeInsertQueueDpc(&counted, reinterpret_cast<void*>(7), nullptr));
  EXPECT_TRUE(KeRemoveQueueDpc(&counted));
  EXPECT_FALSE(KeRemoveQueueDpc(&counted));
  EXPECT_TRUE(KeInsertQueueDpc(&counted, reinterpret_cast<void*>(3), nullptr));
  blocker.release = true;
  KeFlushQueuedDpcs();
  EXPECT_EQ(sum.load(), 3u);
}

TEST(KernelTimer, ATimerQueuesItsDpcOnceAndACancelledOneNever) {
  std::atomic<uintptr_t> fired{0};
  KDPC dpc;
  KeInitializeDpc(&dpc, CountArguments, &fired);
  KTIMER timer;
  KeInitializeTimer(&timer);
  // A negative due time is relative, in 100 ns units, so -20000 is 2 ms; FALSE means the timer was
  // not already pending.
  EXPECT_FALSE(KeSetTimer(&timer, MakeLargeInteger(-20000), &dpc));  // 2 ms
  ASSERT_TRUE(WaitUntil([&] { return KeReadStateTimer(&timer) != 0; }));
  KeFlushQueuedDpcs();
  EXPECT_EQ(fired.load(), 0u) << "timer DPCs get null arguments";
  EXPECT_FALSE(KeCancelTimer(&timer)) << "it has expired";

  std::atomic<uintptr_t> never{0};
  KDPC other;
  KeInitializeDpc(&other, [](KDPC*, void* c, void*, void*) { ++*static_cast<std::atomic<uintptr_t>*>(c); }, &never);
  KTIMER late;
  KeInitializeTimer(&late);
  KeSetTimer(&late, MakeLargeInteger(-10000000), &other);  // 1 s
  // The first arming is still pending, so re-arming returns TRUE and the 2 s due time replaces the
  // 1 s one.
  EXPECT_TRUE(KeSetTimer(&late, MakeLargeInteger(-20000000), &other)) << "re-arming replaces";
  // Cancelling a pending timer returns TRUE and leaves it unsignalled, so its DPC is never queued.
  EXPECT_TRUE(KeCancelTimer(&late));
  EXPECT_FALSE(KeReadStateTimer(&late));
  KeFlushQueuedDpcs();
  EXPECT_EQ(never.load(), 0u);
}

// Set by the DPC of the timer below; the expiry hook runs on the timer thread
// with the timer lock held.
std::atomic<bool> expiredDpcRan{false};
std::atomic<bool> ranWhileTimerLockHeld{false};

// Runs at expiry with the timer lock held; if the DPC finishes within this wait, its worker must
// have started before the lock was let go.
void WatchForTheDpcUnderTheTimerLock() {
  // Far longer than a woken worker needs to start a DPC.
  if (WaitUntil([] { return expiredDpcRan.load(); }, 100)) ranWhileTimerLockHeld = true;
}

// A DPC that sets its timer again must not find the timer lock still held by
// the thread that woke it (it would sleep on the lock at once).
TEST(KernelTimer, AnExpiredTimersDpcStartsOnlyOnceTheTimerLockIsFree) {
  KDPC dpc;
  KeInitializeDpc(&dpc, [](KDPC*, void*, void*, void*) { expiredDpcRan = true; }, nullptr);
  KTIMER timer;
  KeInitializeTimer(&timer);
  // The hook is installed before arming and cleared afterwards, so later tests run without it.
  detail::SetTimerExpiryHook(WatchForTheDpcUnderTheTimerLock);
  KeSetTimer(&timer, MakeLargeInteger(-20000), &dpc);  // 2 ms
  EXPECT_TRUE(WaitUntil([] { return expiredDpcRan.load(); }));
  detail::SetTimerExpiryHook(nullptr);
  KeFlushQueuedDpcs();
  EXPECT_FALSE(ranWhileTimerLockHeld.load()) << "the DPC's worker was woken before the timer lock was released";
}

struct LineDevice {
  InterruptLine line;
  std::atomic<int> pending{0};
  std::atomic<int> calls{0};
  std::atomic<int> irqlSeen{-1};
};

// Returns FALSE when nothing is pending, leaving the line asserted; otherwise takes one event and
// lowers the line when the last one is gone.
BOOLEAN TakeOne(KINTERRUPT*, void* context) {
  auto* d = static_cast<LineDevice*>(context);
  ++d->calls;
  d->irqlSeen = KeGetCurrentIrql();
  if (d->pending.load() == 0) return FALSE;
  if (--d->pending == 0) d->line.SetLevel(false);
  return TRUE;
}

TEST(KernelInterrupt, ALevelTriggeredLineIsServicedUntilTheDeviceLowersIt) {
  LineDevice d;
  KINTERRUPT* in = nullptr;
  ASSERT_EQ(IoConnectInterrupt(&in, TakeOne, &d, nullptr, d.line.Vector(), 5, 5, LevelSensitive,
                               FALSE, 1, FALSE),
            STATUS_SUCCESS);
  // Three pending events mean three calls, and the third call lowers the line.
  d.pending = 3;
  d.line.SetLevel(true);
  ASSERT_TRUE(WaitUntil([&] { return d.pending.load() == 0; }));
  EXPECT_EQ(d.irqlSeen.load(), DEVICE_LEVEL);
  IoDisconnectInterrupt(in);
  EXPECT_EQ(d.calls.load(), 3);

  // Once disconnected, an asserted line calls nothing.
  d.pending = 1;
  d.line.SetLevel(true);
  // The pause gives a still-connected routine time to run, so an unchanged count shows the
  // disconnect took effect.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(d.calls.load(), 3);
}

TEST(KernelInterrupt, AnUnclaimedLineWaitsForTheNextEventInsteadOfSpinning) {
  LineDevice d;
  KINTERRUPT* in = nullptr;
  ASSERT_EQ(IoConnectInterrupt(&in, TakeOne, &d, nullptr, d.line.Vector(), 5, 5, LevelSensitive,
                               TRUE, 1, FALSE),
            STATUS_SUCCESS);
  // The routine does not claim the interrupt, and the line stays high.
  d.line.SetLevel(true);  // asserted, but the routine finds nothing to do
  ASSERT_TRUE(WaitUntil([&] { return d.calls.load() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Exactly one call after the pause shows the asserted line was not serviced again until a new
  // event.
  EXPECT_EQ(d.calls.load(), 1);
  d.pending = 1;
  // Raising the line again is the next event, and this time the routine drains the pending event.
  d.line.SetLevel(true);
  ASSERT_TRUE(WaitUntil([&] { return d.pending.load() == 0; }));
  IoDisconnectInterrupt(in);
}

// KeSynchronizeExecution passes this result back, so TRUE means the routine ran at DEVICE_LEVEL.
BOOLEAN Touch(void* context) {
  ++*static_cast<std::atomic<int>*>(context);
  return KeGetCurrentIrql() == DEVICE_LEVEL;
}

TEST(KernelInterrupt, SynchronizedCodeRunsAtTheInterruptsLevel) {
  LineDevice d;
  KINTERRUPT* in = nullptr;
  ASSERT_EQ(IoConnectInterrupt(&in, TakeOne, &d, nullptr, d.line.Vector(), 5, 5, Latched, FALSE,
                               1, FALSE),
            STATUS_SUCCESS);
  std::atomic<int> n{0};
  EXPECT_TRUE(KeSynchronizeExecution(in, Touch, &n));
  EXPECT_EQ(n.load(), 1);
  // The caller's IRQL is back at PASSIVE_LEVEL once the synchronized routine returns.
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  IoDisconnectInterrupt(in);
}

}  // namespace
}  // namespace kernel
