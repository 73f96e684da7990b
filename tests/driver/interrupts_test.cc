// The interrupt routine, the DPC routine and the event log: which event each
// status bit gives and in what order, the counters, the 256 DPC objects that
// keep up to 255 waiting events apart, the log's overwrite and lost counts,
// the tick's mask, the tick's cadence, and the encoder reset's storm guard.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "card_fixture.h"
#include "driver/chip_access.h"
#include "driver/interrupts/interrupts.h"
#include "platform/kernel/memory.h"

namespace capdrv::testing {
namespace {

using cardmodel::CardModel;

bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// The interrupt routine called by the test on a card of its own, with DPC
// objects that record the event they are given.
constexpr int kNone = -1;
struct Step {
  bool claimed;
  int type;  // kNone: no event queued
  ULONG channel;
};

class InterruptBench : public ::testing::Test {
 protected:
  static void Record(KDPC*, void* context, void* eventWord, void*) {
    auto* self = static_cast<InterruptBench*>(context);
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->queued_.push_back(static_cast<ULONG>(reinterpret_cast<uintptr_t>(eventWord)));
  }

  void SetUp() override {
    ext_ = std::make_unique<DEVICE_EXTENSION>();
    ext_->Registers = static_cast<PUCHAR>(MmMapIoSpace(model_.BarAddress(), model_.BarLength(), MmNonCached));
    ASSERT_NE(ext_->Registers, nullptr);
    for (KDPC& dpc : ext_->Dpcs) KeInitializeDpc(&dpc, Record, this);
  }
  void TearDown() override {
    KeFlushQueuedDpcs();
    MmUnmapIoSpace(ext_->Registers, model_.BarLength());
  }

  // One call of the routine at its level, and the event it queued.
  Step Call() {
    size_t before;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      before = queued_.size();
    }
    KIRQL old;
    KeRaiseIrql(DEVICE_LEVEL, &old);
    BOOLEAN claimed = InterruptService(nullptr, ext_.get());
    KeLowerIrql(old);
    KeFlushQueuedDpcs();
    std::lock_guard<std::mutex> guard(mutex_);
    if (queued_.size() == before) return {claimed != 0, kNone, 0};
    ULONG word = queued_.back();
    return {claimed != 0, static_cast<int>(word >> 16), word & 0xFFFF};
  }

  CardModel model_;
  std::unique_ptr<DEVICE_EXTENSION> ext_;
  std::mutex mutex_;
  std::vector<ULONG> queued_;
};

struct StatusCase {
  const char* name;
  ULONG status;
  ULONG channelBits;
  ULONG subStream;  // 1: the sub stream's encode runs
  std::vector<Step> steps;
};

TEST_F(InterruptBench, EachCallTakesOneEventInPriorityOrder) {
  constexpr int N = kNone;
  const StatusCase cases[] = {
      {"encode done and tick", 0x42, 0, 0, {{true, 3, 5}, {true, 7, 0}, {false, N, 0}}},
      {"the sub stream's encode done", 0x2, 0, 1, {{true, 3, 9}, {false, N, 0}}},
      {"audio of channels 3 and 5", 0, 1u << 19 | 1u << 21, 0, {{true, 2, 3}, {true, 2, 5}, {false, N, 0}}},
      {"status bit 3", 0x8, 0, 0, {{true, N, 0}, {false, N, 0}}},
      {"bit 24: claimed only", 0x1000000, 0, 0, {{true, N, 0}, {false, N, 0}}},
      {"bit 25: not the card's", 0x2000000, 0, 0, {{false, N, 0}, {false, N, 0}}},
      {"everything at once",
       0x0300016A,
       1u << 16,
       0,
       {{true, 3, 5}, {true, N, 0}, {true, 6, 0}, {true, 7, 0}, {true, 2, 0}, {true, N, 0}, {false, N, 0}}},
      {"audio without a channel bit", 0x100, 0x8000, 0, {{true, N, 0}, {false, N, 0}}},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (ULONG& counter : ext_->InterruptCounters) counter = 0;
    ext_->Scheduler = SchedulerState{};
    ext_->Scheduler.CurrentStream = static_cast<LONG>(c.subStream);
    ext_->Scheduler.CurrentMainChannel = 5;
    ext_->Scheduler.CurrentSubChannel = 9;
    model_.MmioWrite(0x18004, 0xF7);
    model_.RaiseChannelBits(c.channelBits);
    model_.RaiseInterrupt(c.status);
    int queued = 0;
    for (const Step& want : c.steps) {
      Step got = Call();
      EXPECT_EQ(got.claimed, want.claimed);
      EXPECT_EQ(got.type, want.type);
      if (want.type != kNone) {
        EXPECT_EQ(got.channel, want.channel);
      }
      queued += want.type != kNone;
    }
    EXPECT_EQ(model_.InterruptStatusBits(), 0u) << "every event acknowledged";
    EXPECT_EQ(ext_->InterruptCounters[kCounterEvents], static_cast<ULONG>(queued));
    EXPECT_EQ(ext_->InterruptCounters[kCounterEncodeDone], (c.status & 0x2) ? 1u : 0u);
    EXPECT_EQ(ext_->InterruptCounters[kCounterStatusBit3], (c.status & 0x8) ? 1u : 0u);
    for (int ch = 0; ch < 16; ++ch) {
      EXPECT_EQ(ext_->InterruptCounters[CounterAudio(ch)], (c.channelBits >> (16 + ch)) & 1) << ch;
    }
    if (c.status & 0x40) {
      EXPECT_EQ(ReadRegister(ext_->Registers, 0x18004) & 0x40, 0u) << "the tick masked";
    }
    model_.MmioWrite(0x18008, 0xFFFFFFFF);
  }
  // The audio acknowledgement names the channel; an audio event without a
  // channel bit leaves the preview bits alone.
  model_.RaiseChannelBits(1u << 21 | 0x8000);
  Call();
  EXPECT_EQ(model_.Peek(0x8814), 1u << 14);
  EXPECT_EQ(model_.MmioRead(0x18008), 0x8000u);
}

TEST_F(InterruptBench, UnderTheEncoderResetEverySeenEventIsDroppedAtOnce) {
  ext_->EncoderResetFlag = 1;
  model_.MmioWrite(0x18004, 0xF7);
  model_.RaiseChannelBits(1u << 20);
  model_.RaiseInterrupt(0x0100006A);
  Step step = Call();
  EXPECT_TRUE(step.claimed);
  EXPECT_EQ(step.type, kNone);
  EXPECT_EQ(model_.InterruptStatusBits(), 0u);
  EXPECT_FALSE(model_.InterruptAsserted()) << "the line is down";
}

TEST(LowestSetBit, FindsTheLowestOfBitsZeroToFifteen) {
  EXPECT_EQ(LowestSetBit(0), -1);
  EXPECT_EQ(LowestSetBit(0x28), 3);
  EXPECT_EQ(LowestSetBit(0x8000), 15);
  EXPECT_EQ(LowestSetBit(0x10000), -1) << "bit 16 is not looked at";
}

TEST(EventLog, FortyUnreadEventsReadBackAsTheNewestThirtyTwoInOrder) {
  EventLog log{};
  for (ULONG i = 1; i <= 40; ++i) EventLogAppend(&log, EventWord(6, i), 100 + i);
  EXPECT_EQ(log.LostCount, 8u) << "events 1-8 were overwritten unread";
  EXPECT_EQ(log.Entry[0][0] & 0xFFFF, 33u) << "slot 0 holds the 33rd";
  ZORV_EVENT_RECORD r{};
  for (ULONG want = 9; want <= 40; ++want) {
    ASSERT_TRUE(EventLogTakeOldest(&log, &r));
    EXPECT_EQ(r.Channel, want);
    EXPECT_EQ(r.Type, 6u);
    EXPECT_EQ(r.Milliseconds, 100 + want);
  }
  EXPECT_FALSE(EventLogTakeOldest(&log, &r)) << "each once";
  EventLogAppend(&log, EventWord(2, 7), 500);
  ASSERT_TRUE(EventLogTakeOldest(&log, &r));
  EXPECT_EQ(r.Channel, 7u);
  EXPECT_EQ(log.LostCount, 8u);
  EventLogResetCounts(&log);
  EXPECT_FALSE(EventLogTakeOldest(&log, &r));
}

TEST(EventLog, AReaderThatKeepsUpLosesNothing) {
  EventLog log{};
  ZORV_EVENT_RECORD r{};
  for (ULONG i = 0; i < 100; ++i) {
    EventLogAppend(&log, EventWord(7, 0), i);
    if (i % 3 == 2) {
      for (int k = 0; k < 3; ++k) ASSERT_TRUE(EventLogTakeOldest(&log, &r));
      EXPECT_EQ(r.Milliseconds, i);
    }
  }
  EXPECT_EQ(log.LostCount, 0u);
}

TEST(TickCadence, MotionResultsOnEveryTenthTickStatusEventsOnEveryTwentyFifth) {
  auto ext = std::make_unique<DEVICE_EXTENSION>();
  std::vector<int> motion, status;
  for (int tick = 1; tick <= 50; ++tick) {
    TickWork due = CountTick(ext.get());
    if (due.motionResults) motion.push_back(tick);
    if (due.statusEvents) status.push_back(tick);
  }
  EXPECT_EQ(motion, (std::vector<int>{10, 20, 30, 40, 50}));
  EXPECT_EQ(status, (std::vector<int>{25, 50}));
}

// A started card: its interrupt connected to the driver's routine and the DPC
// objects to the driver's DPC; no clocks set up, so the card raises nothing
// by itself.
class StartedCard : public ::testing::Test {
 protected:
  void SetUp() override {
    faults_ = KernelFaultCount();
    driver_ = LoadCapdrv();
    card_ = std::make_unique<TestCard>(*driver_);
    ASSERT_EQ(card_->pnp.Add(), STATUS_SUCCESS);
    ASSERT_EQ(card_->Start(), STATUS_SUCCESS);
    ext_ = card_->Ext();
  }
  void TearDown() override {
    EXPECT_EQ(card_->pnp.Remove(), STATUS_SUCCESS);
    card_.reset();
    driver_.reset();
    EXPECT_EQ(KernelFaultCount(), faults_) << LastKernelFault();
  }
  ULONG Logged() {
    KIRQL old;
    KeAcquireSpinLock(&ext_->EventLogLock, &old);
    ULONG n = ext_->Events.WriteCount;
    KeReleaseSpinLock(&ext_->EventLogLock, old);
    return n;
  }
  // Raises one event and waits until the interrupt routine has taken it and
  // returned. The routine acknowledges the status bits before it queues the
  // event's DPC, so a cleared bit alone does not mean the DPC is queued yet:
  // a call in step with the routine waits for the routine to finish.
  bool RaiseAndWait(ULONG bits) {
    card_->model.RaiseInterrupt(bits);
    if (!WaitUntil([&] { return (card_->model.InterruptStatusBits() & bits) == 0; })) return false;
    KeSynchronizeExecution(ext_->Interrupt, [](void*) -> BOOLEAN { return TRUE; }, nullptr);
    return true;
  }

  uint64_t faults_ = 0;
  std::unique_ptr<LoadedDriver> driver_;
  std::unique_ptr<TestCard> card_;
  DEVICE_EXTENSION* ext_ = nullptr;
};

TEST_F(StartedCard, TwoHundredFiftyFiveEventsWaitForHeldDpcWorkersWithoutMerging) {
  card_->model.MmioWrite(0x18004, 0x20);
  // Every DPC that starts waits for the event-log lock held here.
  KIRQL old;
  KeAcquireSpinLock(&ext_->EventLogLock, &old);
  bool taken = true;
  for (int i = 0; i < 255 && taken; ++i) taken = RaiseAndWait(0x20);
  ULONG queued = ext_->InterruptCounters[kCounterEvents];
  ULONG logged = ext_->Events.WriteCount;
  KeReleaseSpinLock(&ext_->EventLogLock, old);
  ASSERT_TRUE(taken);
  EXPECT_EQ(queued, 255u);
  EXPECT_EQ(logged, 0u) << "no DPC got past the lock";
  KeFlushQueuedDpcs();
  EXPECT_EQ(Logged(), 255u) << "each event had a DPC object of its own";
  EXPECT_EQ(ext_->Events.LostCount, 255u - 32);
  EXPECT_EQ(card_->model.Peek(0xC02C), 1u) << "event 6's work";
}

TEST_F(StartedCard, FortyUnreadEventsLeaveEightLost) {
  card_->model.MmioWrite(0x18004, 0x20);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(RaiseAndWait(0x20));
  KeFlushQueuedDpcs();
  EXPECT_EQ(Logged(), 40u);
  EXPECT_EQ(ext_->Events.LostCount, 8u);
}

TEST_F(StartedCard, AnEncodeDoneEventIsLoggedOnlyWithTheManualEncodeFlag) {
  card_->model.MmioWrite(0x18004, 0x02);
  ASSERT_TRUE(RaiseAndWait(0x02));
  KeFlushQueuedDpcs();
  EXPECT_EQ(Logged(), 0u);
  EXPECT_EQ(ext_->InterruptCounters[kCounterEncodeDone], 1u) << "its work still ran";
  InterlockedExchange(&ext_->ManualEncode, 1);
  ASSERT_TRUE(RaiseAndWait(0x02));
  KeFlushQueuedDpcs();
  EXPECT_EQ(Logged(), 1u);
  EXPECT_EQ(ext_->Events.Entry[0][0], EventWord(3, 0));
}

TEST_F(StartedCard, TheTickStaysMaskedUntilItsDpcHasRun) {
  ext_->RegisterShadow[0] = 0x40;
  card_->model.MmioWrite(0x18004, 0x40);
  const uint64_t calls = card_->model.InterruptServiceCalls();
  KIRQL old;
  KeAcquireSpinLock(&ext_->EventLogLock, &old);
  bool first = RaiseAndWait(0x40) && WaitUntil([&] { return card_->model.InterruptServiceCalls() == calls + 1; });
  ULONG maskedEnable = card_->model.MmioRead(0x18004);
  card_->model.RaiseInterrupt(0x40);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
  uint64_t callsWhileMasked = card_->model.InterruptServiceCalls() - calls - 1;
  KeReleaseSpinLock(&ext_->EventLogLock, old);
  ASSERT_TRUE(first);
  EXPECT_EQ(maskedEnable & 0x40, 0u);
  EXPECT_EQ(callsWhileMasked, 0u) << "the second tick waits";
  EXPECT_TRUE(WaitUntil([&] { return ext_->InterruptCounters[kCounterEvents] == 2; }))
      << "taken once the first tick's DPC unmasked it";
  EXPECT_TRUE(WaitUntil([&] { return (card_->model.MmioRead(0x18004) & 0x40) != 0; }))
      << "and unmasked again by the second tick's DPC";
  KeFlushQueuedDpcs();
}

// A close switches the tick off in the driver's copy of the enable mask while
// the interrupt routine may be taking one; that tick's DPC, run in the next
// open, would count toward its motion results and status poll.
TEST_F(StartedCard, ATickTakenWhileTheDriverHasTheTickOffDoesNoWork) {
  ext_->RegisterShadow[0] = 0;
  card_->model.MmioWrite(0x18004, 0x40);
  ASSERT_TRUE(RaiseAndWait(0x40));
  KeFlushQueuedDpcs();
  EXPECT_EQ(InterlockedRead(&ext_->MotionTicks), 0) << "the tick the driver has off";
  EXPECT_EQ(card_->model.MmioRead(0x18004) & 0x40, 0u) << "and left masked";
  ext_->RegisterShadow[0] = 0x40;
  card_->model.MmioWrite(0x18004, 0x40);
  ASSERT_TRUE(RaiseAndWait(0x40));
  KeFlushQueuedDpcs();
  EXPECT_EQ(InterlockedRead(&ext_->MotionTicks), 1) << "the tick the driver has on";
}

// A request that writes the driver's copy of the enable mask (tick bit set)
// to the register unmasks the tick while its DPC still runs; the next tick's
// DPC then waits for the tick lock instead of running alongside.
TEST_F(StartedCard, ATickUnmaskedMidDpcWaitsForTheTickLock) {
  ext_->RegisterShadow[0] = 0x40;
  card_->model.MmioWrite(0x18004, 0x40);
  KIRQL old;
  KeAcquireSpinLock(&ext_->TickLock, &old);
  bool raised = RaiseAndWait(0x40);
  card_->model.MmioWrite(0x18004, ext_->RegisterShadow[0]);  // as a configuration request does
  raised = raised && RaiseAndWait(0x40);
  raised = raised && WaitUntil([&] { return Logged() == 2; });
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
  LONG ticksCountedWhileHeld = InterlockedRead(&ext_->MotionTicks);
  KeReleaseSpinLock(&ext_->TickLock, old);
  ASSERT_TRUE(raised) << "both ticks reached their DPCs";
  EXPECT_EQ(ticksCountedWhileHeld, 0) << "neither tick's work ran beside the holder";
  KeFlushQueuedDpcs();
  EXPECT_EQ(InterlockedRead(&ext_->MotionTicks), 2) << "one after the other once it was free";
}

TEST_F(StartedCard, AnAssertedLineUnderTheEncoderResetCostsFewCalls) {
  InterlockedExchange(&ext_->EncoderResetFlag, 1);
  uint64_t calls = card_->model.InterruptServiceCalls();
  card_->model.RaiseChannelBits(1u << 18);
  card_->model.RaiseInterrupt(0x03000000);
  ASSERT_TRUE(WaitUntil([&] { return !card_->model.InterruptAsserted(); }));
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_LE(card_->model.InterruptServiceCalls() - calls, 3u);
  EXPECT_EQ(ext_->InterruptCounters[kCounterEvents], 0u);
  InterlockedExchange(&ext_->EncoderResetFlag, 0);
}

}  // namespace
}  // namespace capdrv::testing
