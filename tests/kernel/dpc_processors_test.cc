// DPCs as on a multiprocessor: one FIFO queue per processor. What one
// processor queues runs there in the order queued; an interrupt's calls go to
// the processors in turn; a target processor overrides; a queued DPC is not
// queued twice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "platform/kernel/dpc.h"
#include "platform/kernel/interrupt.h"
#include "platform/kernel/timer.h"
#include "platform/win32/sync_objects.h"
#include "support/wait_until.h"

namespace kernel {
namespace {

using zorv::testing::WaitUntil;

// SetUp records the kernel fault count and TearDown requires it unchanged. A test that expects a
// fault must move faults_ past it.
class KernelDpcProcessors : public ::testing::Test {
 protected:
  void SetUp() override { faults_ = KernelFaultCount(); }
  void TearDown() override { EXPECT_EQ(KernelFaultCount(), faults_) << LastKernelFault(); }
  uint64_t faults_ = 0;
};

constexpr int kBursts = 50;
// There are 50 bursts of 256, which makes 12,800 DPC objects, each queued exactly once.
constexpr int kPerBurst = 256;

// Each interrupt call queues the next burst of DPC objects in index order.
struct BurstDevice {
  InterruptLine line;
  // Record finds a DPC's slot by pointer difference from data(), so this vector must not
  // reallocate after the objects are initialised.
  std::vector<KDPC> dpcs = std::vector<KDPC>(kBursts * kPerBurst);
  // ranAs is the global order in which each DPC ran, taken from nextRun. ranOn is the processor it
  // ran on, and stays -1 if it never ran.
  std::vector<uint64_t> ranAs = std::vector<uint64_t>(kBursts * kPerBurst);
  std::vector<int> ranOn = std::vector<int>(kBursts * kPerBurst, -1);
  // This is the processor each burst's interrupt call ran on.
  std::vector<int> queuedOn = std::vector<int>(kBursts, -1);
  std::atomic<uint64_t> nextRun{0};
  std::atomic<int> burst{0};
};

void Record(KDPC* dpc, void* context, void*, void*) {
  auto* d = static_cast<BurstDevice*>(context);
  size_t i = static_cast<size_t>(dpc - d->dpcs.data());
  d->ranAs[i] = d->nextRun.fetch_add(1);
  d->ranOn[i] = static_cast<int>(KeGetCurrentProcessorNumber());
}

// The whole burst is queued before burst is published. The test raises the next edge only after
// seeing b + 1, so calls never overlap.
BOOLEAN QueueBurst(KINTERRUPT*, void* context) {
  auto* d = static_cast<BurstDevice*>(context);
  int b = d->burst.load();
  d->queuedOn[b] = static_cast<int>(KeGetCurrentProcessorNumber());
  for (int k = 0; k < kPerBurst; ++k) KeInsertQueueDpc(&d->dpcs[b * kPerBurst + k], nullptr, nullptr);
  d->burst.store(b + 1);
  return TRUE;
}

TEST_F(KernelDpcProcessors, AnInterruptsDpcsRunInTheOrderQueuedOnTheProcessorItWasDeliveredTo) {
  BurstDevice d;
  for (KDPC& dpc : d.dpcs) KeInitializeDpc(&dpc, Record, &d);
  KINTERRUPT* in = nullptr;
  ASSERT_EQ(IoConnectInterrupt(&in, QueueBurst, &d, nullptr, d.line.Vector(), DEVICE_LEVEL,
                               DEVICE_LEVEL, Latched, FALSE, 1, FALSE),
            STATUS_SUCCESS);
  for (int b = 0; b < kBursts; ++b) {
    // On a latched line each raise is one edge, and each edge gives one call to QueueBurst.
    d.line.SetLevel(true);
    ASSERT_TRUE(WaitUntil([&] { return d.burst.load() == b + 1; }));
  }
  IoDisconnectInterrupt(in);
  // Flushing ensures every DPC has run before ranAs and ranOn are read.
  KeFlushQueuedDpcs();

  // An inversion is a pair within one burst where a later-queued DPC ran first. Each burst checks
  // 256 * 255 / 2 = 32,640 pairs.
  int inversions = 0;
  std::set<int> processors;
  for (int b = 0; b < kBursts; ++b) {
    SCOPED_TRACE(b);
    processors.insert(d.queuedOn[b]);
    if (b > 0) {
      EXPECT_NE(d.queuedOn[b], d.queuedOn[b - 1]) << "calls go to the processors in turn";
    }
    for (int k = 0; k < kPerBurst; ++k) {
      size_t i = static_cast<size_t>(b * kPerBurst + k);
      // Every DPC of a burst must run on the processor its interrupt call ran on.
      EXPECT_EQ(d.ranOn[i], d.queuedOn[b]);
      for (int later = k + 1; later < kPerBurst; ++later) {
        if (d.ranAs[static_cast<size_t>(b * kPerBurst + later)] < d.ranAs[i]) ++inversions;
      }
    }
  }
  EXPECT_EQ(inversions, 0);
  // Over 50 calls taken in turn, every worker processor must have taken at least one.
  EXPECT_EQ(processors.size(), DpcWorkerCount());
}

struct Holder {
  std::atomic<bool> release{false};
  std::atomic<int> sum{0};
  std::atomic<int> lastProcessor{-1};
};

// This keeps its processor busy until release, so every later DPC aimed at that processor stays
// queued.
void HoldProcessor(KDPC*, void* context, void*, void*) {
  WaitUntil([&] { return static_cast<Holder*>(context)->release.load(); });
}

// SystemArgument1 is added into sum, which shows which insert's arguments were kept.
void AddArgument(KDPC*, void* context, void* a1, void*) {
  auto* h = static_cast<Holder*>(context);
  h->sum += static_cast<int>(reinterpret_cast<intptr_t>(a1));
  h->lastProcessor = static_cast<int>(KeGetCurrentProcessorNumber());
}

TEST_F(KernelDpcProcessors, ATargetedDpcRunsOnItsProcessorAndIsNotQueuedTwice) {
  for (unsigned p = 0; p < DpcWorkerCount(); ++p) {
    SCOPED_TRACE(p);
    Holder h;
    KDPC hold, counted;
    KeInitializeDpc(&hold, HoldProcessor, &h);
    KeInitializeDpc(&counted, AddArgument, &h);
    KeSetTargetProcessorDpc(&hold, static_cast<CCHAR>(p));
    KeSetTargetProcessorDpc(&counted, static_cast<CCHAR>(p));
    // hold occupies processor p, so counted is still queued when the second insert comes.
    ASSERT_TRUE(KeInsertQueueDpc(&hold, nullptr, nullptr));
    EXPECT_TRUE(KeInsertQueueDpc(&counted, reinterpret_cast<void*>(5), nullptr));
    // The second insert is rejected and its 7 is dropped, so the sum must be 5 and not 12.
    EXPECT_FALSE(KeInsertQueueDpc(&counted, reinterpret_cast<void*>(7), nullptr))
        << "already queued: the first arguments stay";
    // Once released, hold returns and counted runs. The flush waits for both.
    h.release = true;
    KeFlushQueuedDpcs();
    EXPECT_EQ(h.sum.load(), 5);
    EXPECT_EQ(h.lastProcessor.load(), static_cast<int>(p));
  }
}

// An interrupt routine that queues one DPC, and where both ran.
struct OneDpcDevice {
  InterruptLine line;
  KDPC dpc;
  std::atomic<std::thread::id> routineThread{}, dpcThread{};
  std::atomic<int> routineProcessor{-1}, dpcProcessor{-1};
  std::atomic<int> runs{0};
  // When this is set, NoteDpc records whether the flag was still true at the moment the DPC ran.
  std::atomic<bool>* heldBefore = nullptr;  // when set: the DPC saw it true
  std::atomic<bool> sawHeld{false};
};

void NoteDpc(KDPC*, void* context, void*, void*) {
  auto* d = static_cast<OneDpcDevice*>(context);
  d->dpcThread = std::this_thread::get_id();
  d->dpcProcessor = static_cast<int>(KeGetCurrentProcessorNumber());
  if (d->heldBefore) d->sawHeld = d->heldBefore->load();
  ++d->runs;
}

BOOLEAN QueueOne(KINTERRUPT*, void* context) {
  auto* d = static_cast<OneDpcDevice*>(context);
  d->routineThread = std::this_thread::get_id();
  d->routineProcessor = static_cast<int>(KeGetCurrentProcessorNumber());
  KeInsertQueueDpc(&d->dpc, nullptr, nullptr);
  return TRUE;
}

KINTERRUPT* Connect(OneDpcDevice& d) {
  KeInitializeDpc(&d.dpc, NoteDpc, &d);
  KINTERRUPT* in = nullptr;
  EXPECT_EQ(IoConnectInterrupt(&in, QueueOne, &d, nullptr, d.line.Vector(), DEVICE_LEVEL,
                               DEVICE_LEVEL, Latched, FALSE, 1, FALSE),
            STATUS_SUCCESS);
  return in;
}

TEST_F(KernelDpcProcessors, AnInterruptsDpcRunsOnTheInterruptsThreadWhenItsProcessorIsIdle) {
  OneDpcDevice d;
  KINTERRUPT* in = Connect(d);
  for (int call = 1; call <= 8; ++call) {
    SCOPED_TRACE(call);
    // A call that comes while the last one's DPCs are still being finished is
    // the spare's, whose DPCs go to the workers: each call here finds the
    // interrupt at rest.
    ASSERT_TRUE(WaitUntil([&] { return detail::InterruptAtRest(in); }));
    // Each raise is one edge of the latched line, so each gives exactly one call.
    d.line.SetLevel(true);
    ASSERT_TRUE(WaitUntil([&] { return d.runs.load() == call; }));
    // When the processor is idle, the DPC must run on the very thread that ran the routine.
    EXPECT_EQ(d.dpcThread.load(), d.routineThread.load()) << "handed to a worker";
    EXPECT_EQ(d.dpcProcessor.load(), d.routineProcessor.load());
  }
  IoDisconnectInterrupt(in);
  KeFlushQueuedDpcs();
}

// A routine that queues one DPC, which ends a wait as a request's completion
// does; where and at which level each ran.
struct CompletingDevice {
  InterruptLine line;
  KDPC dpc;
  plat::Event completed{true, false};
  std::atomic<std::thread::id> routineThread{}, dpcThread{};
  std::atomic<int> routineLevel{-1}, dpcLevel{-1};
  std::atomic<bool> hold{false};  // the routine waits while set
  std::atomic<bool> inRoutine{false};
  std::atomic<int> calls{0};
};

KINTERRUPT* Connect(CompletingDevice& d) {
  KeInitializeDpc(&d.dpc, [](KDPC*, void* c, void*, void*) {
    auto* dev = static_cast<CompletingDevice*>(c);
    dev->dpcThread = std::this_thread::get_id();
    dev->dpcLevel = KeGetCurrentIrql();
    dev->completed.Set();
  }, &d);
  KINTERRUPT* in = nullptr;
  EXPECT_EQ(IoConnectInterrupt(&in, [](KINTERRUPT*, void* c) -> BOOLEAN {
    auto* dev = static_cast<CompletingDevice*>(c);
    dev->routineThread = std::this_thread::get_id();
    dev->routineLevel = KeGetCurrentIrql();
    dev->inRoutine = true;
    // While hold is set, the routine stays inside its call, which lets a test act during it.
    WaitUntil([&] { return !dev->hold.load(); });
    dev->inRoutine = false;
    ++dev->calls;
    // calls is counted before the DPC is queued, so a DPC run implies its call is already counted.
    KeInsertQueueDpc(&dev->dpc, nullptr, nullptr);
    return TRUE;
  }, &d, nullptr, d.line.Vector(), DEVICE_LEVEL, DEVICE_LEVEL, Latched, FALSE, 1, FALSE),
            STATUS_SUCCESS);
  return in;
}

// A thread waiting for a request is an idle processor: the interrupt runs on
// it, so do the DPCs its routine queued, and the completion they make ends
// the wait without another thread's hand-off.
TEST_F(KernelDpcProcessors, AnInterruptTakesAThreadWaitingForARequestWhoseDpcEndsTheWait) {
  CompletingDevice d;
  KINTERRUPT* in = Connect(d);
  for (int call = 1; call <= 8; ++call) {
    SCOPED_TRACE(call);
    // The previous call's DPC left the event set, so it must be reset before each new wait.
    d.completed.Reset();
    std::atomic<std::thread::id> waiter{};
    std::atomic<int> levelAfter{-1};
    plat::WaitStatus status = plat::WaitStatus::kFailed;
    std::thread t([&] {
      waiter = std::this_thread::get_id();
      // The waiting thread offers itself as an idle processor until completed is signaled or the
      // timeout passes.
      status = detail::WaitAsIdleProcessor(d.completed, 10'000);
      levelAfter = KeGetCurrentIrql();
    });
    // The line is raised only once the waiter counts as idle. Otherwise the delivery thread could
    // take the call and the thread checks would fail.
    ASSERT_TRUE(WaitUntil([&] { return detail::IdleProcessorCount() == 1; }));
    d.line.SetLevel(true);
    t.join();
    EXPECT_EQ(status, plat::WaitStatus::kSignaled);
    EXPECT_EQ(d.routineThread.load(), waiter.load()) << "the delivery thread took it";
    EXPECT_EQ(d.dpcThread.load(), waiter.load()) << "the DPC was handed on";
    // The routine runs at DEVICE_LEVEL and the DPC at DISPATCH_LEVEL. The lent thread must be back
    // at PASSIVE_LEVEL when the wait returns.
    EXPECT_EQ(d.routineLevel.load(), DEVICE_LEVEL);
    EXPECT_EQ(d.dpcLevel.load(), DISPATCH_LEVEL);
    EXPECT_EQ(levelAfter.load(), PASSIVE_LEVEL);
    EXPECT_EQ(d.calls.load(), call);
  }
  IoDisconnectInterrupt(in);
  KeFlushQueuedDpcs();
}

// Disconnecting returns only once the routine running on a lent thread has
// returned, and that thread then waits on as before.
TEST_F(KernelDpcProcessors, DisconnectingWaitsForTheRoutineOnALentThread) {
  CompletingDevice d;
  KINTERRUPT* in = Connect(d);
  // hold keeps the routine running on the lent thread while the disconnect is attempted.
  d.hold = true;
  plat::Event never(true, false);
  plat::WaitStatus status = plat::WaitStatus::kFailed;
  // never is never signaled, so this wait can only end by its timeout of 300.
  std::thread t([&] { status = detail::WaitAsIdleProcessor(never, 300); });
  ASSERT_TRUE(WaitUntil([&] { return detail::IdleProcessorCount() == 1; }));
  d.line.SetLevel(true);
  ASSERT_TRUE(WaitUntil([&] { return d.inRoutine.load(); }));
  std::atomic<bool> disconnected{false};
  std::thread disconnecter([&] {
    IoDisconnectInterrupt(in);
    disconnected = true;
  });
  // The sleep gives an early-returning disconnect time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(disconnected.load()) << "returned while the routine ran";
  d.hold = false;
  disconnecter.join();
  EXPECT_FALSE(d.inRoutine.load());
  t.join();
  // After disconnecting, the lent thread must go back to its wait and time out as before.
  EXPECT_EQ(status, plat::WaitStatus::kTimeout);
  KeFlushQueuedDpcs();
}

struct WorkerHolder {
  std::atomic<bool> release{false};
  std::atomic<bool> holding{false};
  std::atomic<std::thread::id> worker{};
};

TEST_F(KernelDpcProcessors, AnInterruptsDpcForABusyProcessorRunsAfterItsQueueOnItsWorker) {
  OneDpcDevice d;
  KINTERRUPT* in = Connect(d);
  // Both the interrupt's DPC and hold target processor 0, so the DPC queues behind hold.
  KeSetTargetProcessorDpc(&d.dpc, 0);
  WorkerHolder h;
  KDPC hold;
  KeInitializeDpc(&hold, [](KDPC*, void* c, void*, void*) {
    auto* self = static_cast<WorkerHolder*>(c);
    self->worker = std::this_thread::get_id();
    self->holding = true;
    WaitUntil([&] { return self->release.load(); });
    self->holding = false;
  }, &h);
  KeSetTargetProcessorDpc(&hold, 0);
  // Through this link NoteDpc records whether hold was still running when the DPC ran.
  d.heldBefore = &h.holding;
  ASSERT_TRUE(KeInsertQueueDpc(&hold, nullptr, nullptr));
  ASSERT_TRUE(WaitUntil([&] { return h.holding.load(); }));
  d.line.SetLevel(true);
  ASSERT_TRUE(WaitUntil([&] { return d.routineThread.load() != std::thread::id(); }));
  // The routine has run by now. The wait checks that its DPC stays queued while hold occupies
  // processor 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(d.runs.load(), 0) << "ran beside the DPC its processor was running";
  h.release = true;
  ASSERT_TRUE(WaitUntil([&] { return d.runs.load() == 1; }));
  // The DPC ran only after hold returned, and it ran on hold's worker thread.
  EXPECT_FALSE(d.sawHeld.load());
  EXPECT_EQ(d.dpcThread.load(), h.worker.load());
  EXPECT_EQ(d.dpcProcessor.load(), 0);
  IoDisconnectInterrupt(in);
  KeFlushQueuedDpcs();
}

// The first DPC holds the thread that runs it until released; the routine
// counts its calls and queues a DPC object of its own each time.
struct HeldFirstDpcDevice {
  InterruptLine line;
  KDPC dpcs[8];
  std::atomic<int> calls{0};
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
};

TEST_F(KernelDpcProcessors, AnInterruptIsServicedWhileItsDpcHoldsTheDeliveryThread) {
  HeldFirstDpcDevice d;
  for (KDPC& dpc : d.dpcs) {
    KeInitializeDpc(&dpc, [](KDPC* self, void* c, void*, void*) {
      auto* dev = static_cast<HeldFirstDpcDevice*>(c);
      // Only dpcs[0] blocks, and it keeps its thread until release.
      if (self == &dev->dpcs[0]) WaitUntil([&] { return dev->release.load(); });
      ++dev->runs;
    }, &d);
  }
  KINTERRUPT* in = nullptr;
  ASSERT_EQ(IoConnectInterrupt(&in, [](KINTERRUPT*, void* c) -> BOOLEAN {
    auto* dev = static_cast<HeldFirstDpcDevice*>(c);
    // Six calls use objects 0 to 5, each distinct, so no insert is rejected as already queued.
    KeInsertQueueDpc(&dev->dpcs[dev->calls++ % 8], nullptr, nullptr);
    return TRUE;
  }, &d, nullptr, d.line.Vector(), DEVICE_LEVEL, DEVICE_LEVEL, Latched, FALSE, 1, FALSE),
            STATUS_SUCCESS);
  for (int call = 1; call <= 6; ++call) {
    d.line.SetLevel(true);
    // Every call must finish while dpcs[0] still holds. If delivery waited for the DPC, this wait
    // would time out.
    ASSERT_TRUE(WaitUntil([&] { return d.calls.load() == call; })) << "call " << call << " waited for a DPC";
  }
  d.release = true;
  // All six DPCs run once released, including the five queued behind dpcs[0].
  ASSERT_TRUE(WaitUntil([&] { return d.runs.load() == 6; }));
  IoDisconnectInterrupt(in);
  KeFlushQueuedDpcs();
}

// A level-sensitive device with a few events pending: each call of its
// routine takes one, queues a DPC for it and lowers the line after the last.
struct PendingEventsDevice {
  static constexpr int kEvents = 3;
  InterruptLine line;
  KDPC dpcs[kEvents];
  std::atomic<int> pending{0};
  std::atomic<int> calls{0};
  std::atomic<int> callsBeforeFirstDpc{-1};
  std::atomic<int> runs{0};
  // These arrays are indexed by call number. Only kEvents calls can happen, because the last call
  // lowers the line.
  std::atomic<std::thread::id> routineThreads[kEvents]{};
  std::atomic<std::thread::id> dpcThreads[kEvents]{};
};

KINTERRUPT* Connect(PendingEventsDevice& d) {
  for (KDPC& dpc : d.dpcs) {
    KeInitializeDpc(&dpc, [](KDPC* self, void* c, void*, void*) {
      auto* dev = static_cast<PendingEventsDevice*>(c);
      int expected = -1;
      // Only the first DPC to run swaps out the -1, recording how many calls had finished by then.
      dev->callsBeforeFirstDpc.compare_exchange_strong(expected, dev->calls.load());
      // The DPC's index comes from its place in dpcs, which matches the call that queued it.
      dev->dpcThreads[self - dev->dpcs] = std::this_thread::get_id();
      ++dev->runs;
    }, &d);
  }
  KINTERRUPT* in = nullptr;
  EXPECT_EQ(IoConnectInterrupt(&in, [](KINTERRUPT*, void* c) -> BOOLEAN {
    auto* dev = static_cast<PendingEventsDevice*>(c);
    const int call = dev->calls.load();
    dev->routineThreads[call] = std::this_thread::get_id();
    KeInsertQueueDpc(&dev->dpcs[call], nullptr, nullptr);
    // The last pending event lowers the line inside its own call, before calls is published.
    if (--dev->pending == 0) dev->line.SetLevel(false);
    dev->calls = call + 1;
    return TRUE;
  }, &d, nullptr, d.line.Vector(), DEVICE_LEVEL, DEVICE_LEVEL, LevelSensitive, FALSE, 1, FALSE),
            STATUS_SUCCESS);
  return in;
}

// A line still asserted when its routine returns is served again by the
// thread that took it, before the DPCs that wait to run there: no other
// thread is woken for it, on the interrupt's own thread and on a lent one.
TEST_F(KernelDpcProcessors, ALineStillAskingIsServedAgainBeforeTheDpcsOnTheSameThread) {
  // The same check runs twice, first on the interrupt's own delivery thread and then on a thread
  // lent by WaitAsIdleProcessor.
  for (const bool lent : {false, true}) {
    SCOPED_TRACE(lent ? "on a lent thread" : "on the delivery thread");
    PendingEventsDevice d;
    KINTERRUPT* in = Connect(d);
    plat::Event done(true, false);
    std::atomic<std::thread::id> waiter{};
    std::thread t;
    if (lent) {
      t = std::thread([&] {
        waiter = std::this_thread::get_id();
        detail::WaitAsIdleProcessor(done, 10'000);
      });
      ASSERT_TRUE(WaitUntil([&] { return detail::IdleProcessorCount() == 1; }));
    }
    // pending is set before the line rises, so the routine sees all three events from the first
    // call on.
    d.pending = PendingEventsDevice::kEvents;
    d.line.SetLevel(true);
    ASSERT_TRUE(WaitUntil([&] { return d.runs.load() == PendingEventsDevice::kEvents; }));
    done.Set();
    if (t.joinable()) t.join();
    // Three means that no DPC ran until all three calls had finished.
    EXPECT_EQ(d.callsBeforeFirstDpc.load(), PendingEventsDevice::kEvents) << "a DPC ran before the line quieted";
    const std::thread::id first = d.routineThreads[0].load();
    if (lent) {
      // On a lent thread the first call must be taken by the waiting thread itself.
      EXPECT_EQ(first, waiter.load());
    }
    for (int e = 0; e < PendingEventsDevice::kEvents; ++e) {
      SCOPED_TRACE(e);
      EXPECT_EQ(d.routineThreads[e].load(), first) << "another thread was woken for the call";
      EXPECT_EQ(d.dpcThreads[e].load(), first) << "the DPC was handed to a worker";
    }
    IoDisconnectInterrupt(in);
    KeFlushQueuedDpcs();
  }
}

struct TimerOnProcessor {
  KTIMER timer;
  KDPC setter, expiry;
  Holder h;
};

TEST_F(KernelDpcProcessors, ATimersDpcRunsOnTheProcessorThatSetIt) {
  TimerOnProcessor t;
  KeInitializeTimer(&t.timer);
  KeInitializeDpc(&t.expiry, AddArgument, &t.h);
  KeInitializeDpc(&t.setter, [](KDPC*, void* c, void*, void*) {
    auto* self = static_cast<TimerOnProcessor*>(c);
    KeSetTimer(&self->timer, MakeLargeInteger(-10000), &self->expiry);  // 1 ms
  }, &t);
  // The timer is set from the highest-numbered processor, so it can be told apart from processor
  // 0.
  unsigned last = DpcWorkerCount() - 1;
  KeSetTargetProcessorDpc(&t.setter, static_cast<CCHAR>(last));
  KeInsertQueueDpc(&t.setter, nullptr, nullptr);
  // lastProcessor stays -1 until the expiry DPC runs.
  ASSERT_TRUE(WaitUntil([&] { return t.h.lastProcessor.load() >= 0; }));
  EXPECT_EQ(t.h.lastProcessor.load(), static_cast<int>(last));
  KeFlushQueuedDpcs();
}

TEST_F(KernelDpcProcessors, ATargetThatIsNoProcessorIsAFault) {
  KDPC dpc;
  KeInitializeDpc(&dpc, AddArgument, nullptr);
  // Processors are numbered 0 to DpcWorkerCount() - 1, so this target is one past the last. The
  // call counts one fault.
  KeSetTargetProcessorDpc(&dpc, static_cast<CCHAR>(DpcWorkerCount()));
  EXPECT_EQ(KernelFaultCount(), faults_ + 1);
  // The expected fault is absorbed here so that TearDown finds no unexpected ones.
  faults_ = KernelFaultCount();
}

}  // namespace
}  // namespace kernel
