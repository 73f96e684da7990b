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
#include "support/wait_until.h"

namespace kernel {
namespace {

using zorv::testing::WaitUntil;

class KernelDpcProcessors : public ::testing::Test {
 protected:
  void SetUp() override { faults_ = KernelFaultCount(); }
  void TearDown() override { EXPECT_EQ(KernelFaultCount(), faults_) << LastKernelFault(); }
  uint64_t faults_ = 0;
};

constexpr int kBursts = 50;
constexpr int kPerBurst = 256;

// Each interrupt call queues the next burst of DPC objects in index order.
struct BurstDevice {
  InterruptLine line;
  std::vector<KDPC> dpcs = std::vector<KDPC>(kBursts * kPerBurst);
  std::vector<uint64_t> ranAs = std::vector<uint64_t>(kBursts * kPerBurst);
  std::vector<int> ranOn = std::vector<int>(kBursts * kPerBurst, -1);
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
    d.line.SetLevel(true);
    ASSERT_TRUE(WaitUntil([&] { return d.burst.load() == b + 1; }));
  }
  IoDisconnectInterrupt(in);
  KeFlushQueuedDpcs();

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
      EXPECT_EQ(d.ranOn[i], d.queuedOn[b]);
      for (int later = k + 1; later < kPerBurst; ++later) {
        if (d.ranAs[static_cast<size_t>(b * kPerBurst + later)] < d.ranAs[i]) ++inversions;
      }
    }
  }
  EXPECT_EQ(inversions, 0);
  EXPECT_EQ(processors.size(), DpcWorkerCount());
}

struct Holder {
  std::atomic<bool> release{false};
  std::atomic<int> sum{0};
  std::atomic<int> lastProcessor{-1};
};

void HoldProcessor(KDPC*, void* context, void*, void*) {
  WaitUntil([&] { return static_cast<Holder*>(context)->release.load(); });
}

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
    ASSERT_TRUE(KeInsertQueueDpc(&hold, nullptr, nullptr));
    EXPECT_TRUE(KeInsertQueueDpc(&counted, reinterpret_cast<void*>(5), nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(&counted, reinterpret_cast<void*>(7), nullptr))
        << "already queued: the first arguments stay";
    h.release = true;
    KeFlushQueuedDpcs();
    EXPECT_EQ(h.sum.load(), 5);
    EXPECT_EQ(h.lastProcessor.load(), static_cast<int>(p));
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
  unsigned last = DpcWorkerCount() - 1;
  KeSetTargetProcessorDpc(&t.setter, static_cast<CCHAR>(last));
  KeInsertQueueDpc(&t.setter, nullptr, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return t.h.lastProcessor.load() >= 0; }));
  EXPECT_EQ(t.h.lastProcessor.load(), static_cast<int>(last));
  KeFlushQueuedDpcs();
}

TEST_F(KernelDpcProcessors, ATargetThatIsNoProcessorIsAFault) {
  KDPC dpc;
  KeInitializeDpc(&dpc, AddArgument, nullptr);
  KeSetTargetProcessorDpc(&dpc, static_cast<CCHAR>(DpcWorkerCount()));
  EXPECT_EQ(KernelFaultCount(), faults_ + 1);
  faults_ = KernelFaultCount();
}

}  // namespace
}  // namespace kernel
