#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "platform/clock/clock.h"
#include "platform/clock/virtual_clock.h"
#include "platform/win32/performance_counter.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/thread.h"
#include "platform/win32/waitable_timer.h"

namespace plat {
namespace {

constexpr int64_t kMs = clock::kNsPerMs;
constexpr int64_t kUnitsPerMs = 10'000;  // 100-ns units

bool Signalled(WaitableTimer& t) { return WaitForSingleObject(t, 0).status == WaitStatus::kSignaled; }

class TimerOnVirtualClock : public ::testing::Test {
 protected:
  VirtualClock vc_{{.startNs = 1'000 * kMs}};
  WaitableTimer timer_;
};

TEST_F(TimerOnVirtualClock, RelativeAndAbsoluteDueTimesFireExactlyWhenDue) {
  struct Case {
    const char* name;
    bool absolute;
    int64_t offsetMs;
  } cases[] = {{"relative", false, 40}, {"absolute", true, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t units = c.offsetMs * kUnitsPerMs;
    ASSERT_TRUE(timer_.Set(c.absolute ? GetSystemTimeAsFileTime() + units : -units));
    vc_.Advance(c.offsetMs * kMs - 1000);  // one microsecond early
    EXPECT_FALSE(Signalled(timer_));
    vc_.Advance(1000);
    EXPECT_TRUE(Signalled(timer_));
    EXPECT_FALSE(Signalled(timer_)) << "auto-reset: one wait takes the signal";
  }
}

TEST_F(TimerOnVirtualClock, DueTimesInThePastAndTheSmallestRelativeOneFireAtOnce) {
  const int64_t past[] = {-1, -9, 0, GetSystemTimeAsFileTime() - 1000 * kUnitsPerMs,
                          GetSystemTimeAsFileTime()};
  for (int64_t due : past) {
    SCOPED_TRACE(due);
    ASSERT_TRUE(timer_.Set(due));
    EXPECT_TRUE(Signalled(timer_));
  }
  EXPECT_EQ(vc_.Now(), 1'000 * kMs);
}

TEST_F(TimerOnVirtualClock, ASignalPersistsUntilAWaitTakesIt) {
  timer_.Set(-10 * kUnitsPerMs);
  vc_.AdvanceMs(500);  // nobody waits while it fires
  EXPECT_TRUE(Signalled(timer_));
  EXPECT_FALSE(Signalled(timer_));
}

TEST_F(TimerOnVirtualClock, ReArmingReplacesTheDueTimeAndAPendingSignal) {
  timer_.Set(-100 * kUnitsPerMs);
  timer_.Set(-10 * kUnitsPerMs);
  vc_.AdvanceMs(10);
  EXPECT_TRUE(Signalled(timer_));
  vc_.AdvanceMs(200);
  EXPECT_FALSE(Signalled(timer_)) << "the first due time is gone";

  timer_.Set(-1);  // fired, not yet taken
  timer_.Set(-30 * kUnitsPerMs);
  EXPECT_FALSE(Signalled(timer_));
  vc_.AdvanceMs(30);
  EXPECT_TRUE(Signalled(timer_));
}

TEST_F(TimerOnVirtualClock, EachExpiryReleasesExactlyOneOfTwoWaiters) {
  std::atomic<int> woken{0};
  auto waiter = [&] {
    WaitForSingleObject(timer_, kInfinite);
    ++woken;
    return 0u;
  };
  Thread a(waiter), b(waiter);
  vc_.WaitIdle();
  timer_.Set(-20 * kUnitsPerMs);
  vc_.AdvanceMs(20);
  EXPECT_EQ(woken, 1);
  timer_.Set(-1);
  vc_.WaitIdle();
  EXPECT_EQ(woken, 2);
}

TEST_F(TimerOnVirtualClock, WaitsOnATimerAndOtherObjects) {
  Event event(true, false);
  timer_.Set(-20 * kUnitsPerMs);
  WaitResult any{};
  Thread t([&] {
    any = WaitForMultipleObjects({&event, &timer_}, false, kInfinite);
    return 0u;
  });
  vc_.AdvanceMs(20);
  t.Join();
  EXPECT_EQ(any.status, WaitStatus::kSignaled);
  EXPECT_EQ(any.index, 1u);

  // Wait-all: a fired timer alone is not enough, and is not taken when the wait times out.
  timer_.Set(-1);
  WaitStatus all{};
  Thread u([&] {
    all = WaitForMultipleObjects({&event, &timer_}, true, 100).status;
    return 0u;
  });
  vc_.AdvanceMs(100);
  u.Join();
  EXPECT_EQ(all, WaitStatus::kTimeout);
  event.Set();
  EXPECT_EQ(WaitForMultipleObjects({&event, &timer_}, true, 0).status, WaitStatus::kSignaled);
  EXPECT_FALSE(Signalled(timer_));
}

TEST_F(TimerOnVirtualClock, DueTimesBeyondTheClockNeverFireAndNeverOverflow) {
  const int64_t far[] = {INT64_MIN, -INT64_MAX, INT64_MAX};
  for (int64_t due : far) {
    SCOPED_TRACE(due);
    ASSERT_TRUE(timer_.Set(due));
    vc_.AdvanceMs(365LL * 24 * 3600 * 1000);
    EXPECT_FALSE(Signalled(timer_));
  }
}

TEST(TimerOnRealClock, NeverFiresEarlyAndIsNotGrosslyLate) {
  WaitableTimer timer;
  for (int i = 0; i < 10; ++i) {
    const int64_t due = clock::Now() + 20 * kMs;
    timer.Set(-20 * kUnitsPerMs);
    ASSERT_EQ(WaitForSingleObject(timer, kInfinite).status, WaitStatus::kSignaled);
    const int64_t late = clock::Now() - due;
    EXPECT_GE(late, 0);
    EXPECT_LT(late, 2000 * kMs) << "loose: only a machine that stalls for seconds misses it";
  }
}

// A timer that comes due while a wait looks at it, between its check and the
// wait's sleep, still ends the wait: armed a microsecond ahead, over and over,
// beside an event that never signals (the card model's thread waits so, and
// slept for ever when this went wrong). The waiter runs on a thread of its
// own, so that a wait that never ends fails the test instead of hanging it.
TEST(TimerOnRealClock, ATimerComingDueDuringTheWaitEndsIt) {
  std::atomic<int> done{0};
  Event stop(true, false);  // lets a waiter that slept on go, once the test has failed
  Thread waiter([&] {
    WaitableTimer timer;
    for (int i = 0; i < 20000; ++i) {
      timer.Set(-10);
      const WaitResult r = WaitForMultipleObjects({&stop, &timer}, false, kInfinite);
      if (r.status != WaitStatus::kSignaled || r.index != 1) break;
      done.store(i + 1);
    }
    return 0u;
  });
  const bool ended = WaitForSingleObject(waiter, 60'000).status == WaitStatus::kSignaled;
  stop.Set();
  EXPECT_TRUE(ended) << "a wait slept on after " << done.load() << " expiries";
  EXPECT_EQ(done.load(), 20000);
}

}  // namespace
}  // namespace plat
