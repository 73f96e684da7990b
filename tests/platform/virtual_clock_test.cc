#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/clock/virtual_clock.h"
#include "platform/win32/biased_section.h"
#include "platform/win32/critical_section.h"
#include "platform/win32/performance_counter.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/thread.h"
#include "platform/win32/waitable_timer.h"

namespace plat {
namespace {

constexpr int64_t kMs = clock::kNsPerMs;

// What workers saw, in the order they saw it.
class Journal {
 public:
  void Add(int id, int64_t at) {
    std::lock_guard<std::mutex> lock(m_);
    entries_.push_back({id, at});
  }
  std::vector<std::pair<int, int64_t>> Entries() {
    std::lock_guard<std::mutex> lock(m_);
    return entries_;
  }

 private:
  std::mutex m_;
  std::vector<std::pair<int, int64_t>> entries_;
};

TEST(VirtualClock, TimeStandsStillUntilAdvancedAndFeedsEveryReader) {
  VirtualClock vc({.startNs = 5000 * kMs});
  EXPECT_EQ(clock::Now(), 5000 * kMs);
  int64_t count = 0;
  ASSERT_TRUE(QueryPerformanceCounter(&count));
  EXPECT_EQ(count, 5000 * 10'000);
  const int64_t system = GetSystemTimeAsFileTime();
  vc.Advance(1234567);
  EXPECT_EQ(vc.Now(), 5000 * kMs + 1234567);
  EXPECT_EQ(GetSystemTimeAsFileTime() - system, 12345);
  Event never(true, false);
  EXPECT_EQ(WaitForSingleObject(never, 0).status, WaitStatus::kTimeout);
  EXPECT_EQ(vc.Now(), 5000 * kMs + 1234567);
}

TEST(VirtualClock, TimeOutsEndInDeadlineOrderEachAtItsOwnTime) {
  VirtualClock vc;
  Journal journal;
  Event never(true, false);
  std::vector<std::unique_ptr<Thread>> threads;
  const uint32_t timeouts[] = {30, 10, 20};
  for (int i = 0; i < 3; ++i) {
    threads.push_back(std::make_unique<Thread>([&, i] {
      const WaitStatus s = WaitForSingleObject(never, timeouts[i]).status;
      journal.Add(s == WaitStatus::kTimeout ? i : -1, clock::Now());
      return 0u;
    }));
  }
  vc.WaitIdle();
  EXPECT_EQ(vc.PendingDeadlines(), 3);
  vc.AdvanceMs(100);
  const std::vector<std::pair<int, int64_t>> expected = {{1, 10 * kMs}, {2, 20 * kMs}, {0, 30 * kMs}};
  EXPECT_EQ(journal.Entries(), expected);
  EXPECT_EQ(vc.Now(), 100 * kMs);
  EXPECT_EQ(vc.Workers(), 0);
}

TEST(VirtualClock, AdvanceLetsWokenWorkersRunBeforeTheNextDeadline) {
  VirtualClock vc;
  Journal journal;
  Event go(false, false);
  Thread sleeper([&] {
    WaitForSingleObject(go, kInfinite);  // an object, not time, wakes it
    journal.Add(0, clock::Now());
    for (int i = 1; i <= 5; ++i) {
      Sleep(10);
      journal.Add(i, clock::Now());
    }
    return 0u;
  });
  vc.WaitIdle();
  EXPECT_EQ(vc.PendingDeadlines(), 0);
  EXPECT_FALSE(vc.AdvanceToNext());
  go.Set();
  vc.WaitIdle();
  EXPECT_EQ(vc.PendingDeadlines(), 1);
  EXPECT_TRUE(vc.AdvanceToNext());
  EXPECT_EQ(vc.Now(), 10 * kMs);
  vc.AdvanceMs(35);  // stops at 20, 30 and 40
  const std::vector<std::pair<int, int64_t>> expected = {
      {0, 0}, {1, 10 * kMs}, {2, 20 * kMs}, {3, 30 * kMs}, {4, 40 * kMs}};
  EXPECT_EQ(journal.Entries(), expected);
  EXPECT_EQ(vc.Now(), 45 * kMs);
  vc.AdvanceMs(5);
  EXPECT_EQ(sleeper.Join(), 0u);
}

TEST(VirtualClock, AutoAdvanceMovesTimeWheneverEveryWorkerIsBlocked) {
  VirtualClock vc({.autoAdvance = true});
  Thread worker([] {
    for (int i = 0; i < 1000; ++i) Sleep(10);
    return 0u;
  });
  // The test's own wait does not hold the clock back: only workers do.
  EXPECT_EQ(WaitForSingleObject(worker, kInfinite).status, WaitStatus::kSignaled);
  EXPECT_EQ(vc.Now(), 10'000 * kMs);
  Sleep(500);  // nothing else runs, so this passes at once in virtual time
  EXPECT_EQ(vc.Now(), 10'500 * kMs);
}

TEST(VirtualClock, ObjectsWakeWorkersWithoutTimeMoving) {
  VirtualClock vc;
  Event ping(false, false), pong(false, false);
  Thread echo([&] {
    for (int i = 0; i < 100; ++i) {
      WaitForSingleObject(ping, kInfinite);
      pong.Set();
    }
    return 0u;
  });
  for (int i = 0; i < 100; ++i) {
    ping.Set();
    ASSERT_EQ(WaitForSingleObject(pong, kInfinite).status, WaitStatus::kSignaled);
  }
  echo.Join();
  EXPECT_EQ(vc.Now(), 0);
}

TEST(VirtualClock, WaitsAndTimersKeepTheirRemainingTimeAcrossAChangeOfSource) {
  WaitableTimer realTimer;
  realTimer.Set(-10 * 10'000'000LL);  // 10 s on the real clock
  {
    VirtualClock vc({.startNs = 777 * kMs});
    EXPECT_EQ(WaitForSingleObject(realTimer, 0).status, WaitStatus::kTimeout);
    // Rebased onto the virtual clock: due 10 s from when it was installed (less
    // the moments that passed before that).
    vc.Advance(10'000 * kMs);
    EXPECT_EQ(WaitForSingleObject(realTimer, 0).status, WaitStatus::kSignaled);
    realTimer.Set(-3600 * 10'000'000LL);  // an hour of virtual time
  }
  // Back on the real clock it still lies an hour ahead.
  EXPECT_EQ(WaitForSingleObject(realTimer, 0).status, WaitStatus::kTimeout);
}

TEST(VirtualClock, AThreadStartedBeforeInstallingIsNoWorker) {
  Event go(false, false);
  Thread early([&] {
    WaitForSingleObject(go, kInfinite);
    return 0u;
  });
  VirtualClock vc;
  EXPECT_EQ(vc.Workers(), 0);
  vc.WaitIdle();  // does not wait for it
  go.Set();
  early.Join();
}

// Ends the process when a test has not finished within real seconds: a clock
// that never moves hangs rather than fails.
class Watchdog {
 public:
  explicit Watchdog(int seconds) : thread_([this, seconds] {
      std::unique_lock<std::mutex> lock(m_);
      if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
        std::fprintf(stderr, "the virtual clock stood still for %d s\n", seconds);
        std::abort();
      }
    }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// A worker blocked on a critical section or on another thread's end is
// blocked like one in a wait, whether the test advances time or the clock
// does so by itself (the parameter).
class BlockedWorkers : public ::testing::TestWithParam<bool> {
 protected:
  // Moves time on by hand; with auto-advance the joins below let it run.
  void AdvanceByHandMs(int64_t ms) {
    if (!GetParam()) vc_.AdvanceMs(ms);
  }
  Watchdog watchdog_{60};
  VirtualClock vc_{{.autoAdvance = GetParam()}};
  Journal journal_;

  // A holder sleeps 20 ms inside the section while a contender waits for it;
  // the holder first enters `before` times in a row.
  template <class Section>
  void HolderSleepsWhileAContenderWaits(Section& section, int before) {
    Event entered(true, false), go(true, false);
    Thread holder([&] {
      for (int i = 0; i < before; ++i) {
        section.Enter();
        section.Leave();
      }
      section.Enter();
      entered.Set();
      WaitForSingleObject(go, kInfinite);  // until the contender runs
      for (int i = 0; i < 4; ++i) {
        Sleep(5);
        journal_.Add(0, clock::Now());
      }
      section.Leave();
      return 0u;
    });
    WaitForSingleObject(entered, kInfinite);
    Thread contender([&] {
      section.Enter();
      journal_.Add(1, clock::Now());
      section.Leave();
      return 0u;
    });
    go.Set();
    AdvanceByHandMs(20);
    contender.Join();
    holder.Join();
    const std::vector<std::pair<int, int64_t>> expected = {
        {0, 5 * kMs}, {0, 10 * kMs}, {0, 15 * kMs}, {0, 20 * kMs}, {1, 20 * kMs}};
    EXPECT_EQ(journal_.Entries(), expected);
    EXPECT_EQ(vc_.Now(), 20 * kMs);
  }
};

TEST_P(BlockedWorkers, AHolderSleepsInsideACriticalSectionWhileAContenderWaits) {
  CriticalSection section;
  HolderSleepsWhileAContenderWaits(section, 0);
}

// The contender waits for a holder that entered without the inner section.
TEST_P(BlockedWorkers, AHolderSleepsInsideABiasedSectionWhileAContenderWaits) {
  BiasedSection section(1);
  HolderSleepsWhileAContenderWaits(section, 1);
  EXPECT_EQ(section.BiasesGiven(), 1u);
}

TEST_P(BlockedWorkers, AWorkerJoinsOrDestroysAWorkerThatSleeps) {
  for (bool byDestructor : {false, true}) {
    SCOPED_TRACE(byDestructor ? "~Thread" : "Join");
    const int64_t start = vc_.Now();
    auto sleeper = std::make_unique<Thread>([] {
      Sleep(10);
      return 3u;
    });
    uint32_t code = 0;
    Thread joiner([&] {
      if (byDestructor) sleeper.reset();
      else code = sleeper->Join();
      journal_.Add(byDestructor, clock::Now() - start);
      return 0u;
    });
    AdvanceByHandMs(10);
    joiner.Join();
    EXPECT_EQ(code, byDestructor ? 0u : 3u);
    EXPECT_EQ(vc_.Now() - start, 10 * kMs);
  }
  const std::vector<std::pair<int, int64_t>> expected = {{0, 10 * kMs}, {1, 10 * kMs}};
  EXPECT_EQ(journal_.Entries(), expected);
}

INSTANTIATE_TEST_SUITE_P(Clock, BlockedWorkers, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AutoAdvance" : "ByHand"; });

}  // namespace
}  // namespace plat
