// The kernel layer on the platform clock: with a virtual clock installed the
// performance counter, timers, delays, event time-outs and interrupt delivery
// all run on virtual time, exactly, whatever the machine's speed.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock/virtual_clock.h"
#include "platform/win32/thread.h"
#include "platform/win32/waitable.h"
#include "platform/kernel/dpc.h"
#include "platform/kernel/interrupt.h"
#include "platform/kernel/timer.h"

namespace kernel {
namespace {

constexpr LONGLONG kTicksPerMs = kPerformanceFrequency / 1000;

class KernelClock : public ::testing::Test {
 protected:
  void SetUp() override {
    faults_ = KernelFaultCount();
    // The layer's threads exist before the clock does, as in a process whose
    // driver was loaded earlier.
    (void)DpcWorkerCount();
    KTIMER warmUp;
    KeInitializeTimer(&warmUp);
  }
  void TearDown() override { EXPECT_EQ(KernelFaultCount(), faults_) << LastKernelFault(); }
  uint64_t faults_ = 0;
};

struct Periodic {
  KTIMER timer;
  KDPC dpc;
  std::atomic<int> fired{0};
  std::atomic<bool> stop{false};
};

void ReArm(KDPC*, void* context, void*, void*) {
  auto* p = static_cast<Periodic*>(context);
  ++p->fired;
  if (!p->stop) KeSetTimer(&p->timer, MakeLargeInteger(-10 * kTicksPerMs), &p->dpc);
}

TEST_F(KernelClock, TheCounterAndATimerReArmedFromItsDpcMoveWithVirtualTime) {
  plat::VirtualClock clock;
  Periodic p;
  KeInitializeTimer(&p.timer);
  KeInitializeDpc(&p.dpc, ReArm, &p);
  LONGLONG start = KeQueryPerformanceCounter(nullptr).QuadPart;
  KeSetTimer(&p.timer, MakeLargeInteger(-10 * kTicksPerMs), &p.dpc);
  clock.AdvanceMs(1000);
  EXPECT_EQ(KeQueryPerformanceCounter(nullptr).QuadPart - start, 1000 * kTicksPerMs);
  EXPECT_EQ(p.fired.load(), 100);
  p.stop = true;
  EXPECT_TRUE(KeCancelTimer(&p.timer)) << "armed for 1010 ms";
  KeFlushQueuedDpcs();
}

TEST_F(KernelClock, DelaysAndEventTimeOutsTakeExactlyTheirVirtualTime) {
  plat::VirtualClock clock(plat::VirtualClock::Options{0, true});
  clock.RegisterCurrentThread();  // time moves only while this thread waits
  LARGE_INTEGER fiveMs = MakeLargeInteger(-5 * kTicksPerMs);
  LONGLONG start = KeQueryPerformanceCounter(nullptr).QuadPart;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(KeDelayExecutionThread(&fiveMs), STATUS_SUCCESS);
  EXPECT_EQ(KeQueryPerformanceCounter(nullptr).QuadPart - start, 20 * kTicksPerMs);

  KEVENT never;
  KeInitializeEvent(&never, NotificationEvent, FALSE);
  LARGE_INTEGER thirtyMs = MakeLargeInteger(-30 * kTicksPerMs);
  EXPECT_EQ(KeWaitForSingleObject(&never, &thirtyMs), STATUS_TIMEOUT);
  EXPECT_EQ(KeQueryPerformanceCounter(nullptr).QuadPart - start, 50 * kTicksPerMs);
  LARGE_INTEGER poll = MakeLargeInteger(0);
  EXPECT_EQ(KeWaitForSingleObject(&never, &poll), STATUS_TIMEOUT);
  EXPECT_EQ(KeQueryPerformanceCounter(nullptr).QuadPart - start, 50 * kTicksPerMs);
  clock.UnregisterCurrentThread();
}

struct LatchedDevice {
  InterruptLine line;
  KTIMER timer;
  KDPC fromInterrupt;
  KDPC fromTimer;
  std::atomic<int> timerFired{0};
};

void ArmFiveMs(KDPC*, void* context, void*, void*) {
  auto* d = static_cast<LatchedDevice*>(context);
  KeSetTimer(&d->timer, MakeLargeInteger(-5 * kTicksPerMs), &d->fromTimer);
}

BOOLEAN QueueArming(KINTERRUPT*, void* context) {
  KeInsertQueueDpc(&static_cast<LatchedDevice*>(context)->fromInterrupt, nullptr, nullptr);
  return TRUE;
}

TEST_F(KernelClock, AnInterruptIsServicedBeforeVirtualTimeMovesOn) {
  plat::VirtualClock clock;
  LatchedDevice d;
  KeInitializeTimer(&d.timer);
  KeInitializeDpc(&d.fromInterrupt, ArmFiveMs, &d);
  KeInitializeDpc(&d.fromTimer, [](KDPC*, void* c, void*, void*) {
    ++static_cast<LatchedDevice*>(c)->timerFired;
  }, &d);
  KINTERRUPT* in = nullptr;
  ASSERT_EQ(IoConnectInterrupt(&in, QueueArming, &d, nullptr, d.line.Vector(), DEVICE_LEVEL,
                               DEVICE_LEVEL, Latched, FALSE, 1, FALSE),
            STATUS_SUCCESS);
  // The edge's routine, its DPC and the timer it arms all happen at time 0:
  // 5 ms on the timer has fired, 4 ms on it has not.
  d.line.SetLevel(true);
  clock.AdvanceMs(4);
  EXPECT_EQ(d.timerFired.load(), 0);
  clock.AdvanceMs(1);
  EXPECT_EQ(d.timerFired.load(), 1);
  IoDisconnectInterrupt(in);
  KeFlushQueuedDpcs();
}

// Connecting an interrupt starts its delivery thread; while the connecting
// thread waits for that thread to count as a worker, the clock must hold, even
// with a deadline pending elsewhere (it jumped to that deadline before).
TEST_F(KernelClock, StartingTheLayersThreadsDoesNotMoveVirtualTime) {
  plat::VirtualClock clock(plat::VirtualClock::Options{0, true});
  clock.RegisterCurrentThread();
  plat::Thread sleeper([] {
    plat::Sleep(1000);
    return 0u;
  });
  clock.WaitIdle();
  for (int i = 0; i < 20; ++i) {
    InterruptLine line;
    KINTERRUPT* in = nullptr;
    ASSERT_EQ(IoConnectInterrupt(&in, [](KINTERRUPT*, void*) -> BOOLEAN { return TRUE; }, nullptr, nullptr,
                                 line.Vector(), DEVICE_LEVEL, DEVICE_LEVEL, LevelSensitive, FALSE, 1, FALSE),
              STATUS_SUCCESS);
    EXPECT_EQ(clock.Now(), 0) << "connection " << i;
    IoDisconnectInterrupt(in);
  }
  clock.UnregisterCurrentThread();
  sleeper.Join();
}

}  // namespace
}  // namespace kernel
