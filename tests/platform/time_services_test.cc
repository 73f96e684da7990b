/*
 * Checks the performance counter against the virtual clock, and the timer period calls against
 * configurable device capabilities. On the clock, 3'000'000'000 ns at 10'000'000 ticks per second
 * is 30'000'000 ticks, and 1500 ms adds 15'000'000. Capability overrides and counts of begun
 * periods persist between tests, so the fixture resets them.
 */
#include <gtest/gtest.h>

#include "platform/clock/virtual_clock.h"
#include "platform/win32/performance_counter.h"
#include "platform/win32/timer_resolution.h"

namespace plat {
namespace {

TEST(PerformanceCounter, RunsAtItsFrequencyOnTheClock) {
  int64_t frequency = 0;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency, 10'000'000);
  VirtualClock vc({.startNs = 3'000'000'000});
  int64_t before = 0, after = 0;
  ASSERT_TRUE(QueryPerformanceCounter(&before));
  vc.AdvanceMs(1500);
  ASSERT_TRUE(QueryPerformanceCounter(&after));
  EXPECT_EQ(before, 30'000'000);
  EXPECT_EQ(after - before, frequency * 3 / 2);
  EXPECT_FALSE(QueryPerformanceCounter(nullptr));
  EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
}

TEST(PerformanceCounter, NeverGoesBackOnTheRealClock) {
  int64_t last = 0;
  for (int i = 0; i < 1000; ++i) {
    int64_t now = 0;
    QueryPerformanceCounter(&now);
    ASSERT_GE(now, last);
    last = now;
  }
}

class TimerResolution : public ::testing::Test {
 protected:
  // Undoes SetTimerDevCapsForTest so a later test sees the default capabilities.
  ~TimerResolution() override { ResetTimerDevCaps(); }
};

TEST_F(TimerResolution, CapabilitiesAreReportedOrRefused) {
  TIMECAPS caps{};
  ASSERT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_EQ(caps.wPeriodMax, 1'000'000u);
  EXPECT_EQ(timeGetDevCaps(nullptr, sizeof caps), TIMERR_NOCANDO);
  EXPECT_EQ(timeGetDevCaps(&caps, 4), TIMERR_NOCANDO);
  // With the capabilities set to null, every query is refused.
  SetTimerDevCapsForTest(nullptr);
  EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOCANDO);
}

TEST_F(TimerResolution, EveryBeginIsEndedOnceAndOnlyBegunPeriodsEnd) {
  // Each period keeps its own count of begins, and an end with no matching begin is refused.
  EXPECT_EQ(timeEndPeriod(3), TIMERR_NOCANDO);
  ASSERT_EQ(timeBeginPeriod(3), TIMERR_NOERROR);
  ASSERT_EQ(timeBeginPeriod(3), TIMERR_NOERROR);
  ASSERT_EQ(timeBeginPeriod(7), TIMERR_NOERROR);
  EXPECT_EQ(TimerPeriodBegins(3), 2u);
  EXPECT_EQ(timeEndPeriod(3), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(3), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(3), TIMERR_NOCANDO);
  EXPECT_EQ(TimerPeriodBegins(7), 1u);
  EXPECT_EQ(timeEndPeriod(7), TIMERR_NOERROR);
}

TEST_F(TimerResolution, PeriodsOutsideTheCapabilitiesAreRefused) {
  // With a minimum of 5 and a maximum of 50, 0 and 4 fall below the range and 51 above it, while
  // 50 is accepted.
  const TIMECAPS caps{5, 50};
  SetTimerDevCapsForTest(&caps);
  for (uint32_t period : {0u, 4u, 51u}) {
    SCOPED_TRACE(period);
    EXPECT_EQ(timeBeginPeriod(period), TIMERR_NOCANDO);
    EXPECT_EQ(TimerPeriodBegins(period), 0u);
  }
  EXPECT_EQ(timeBeginPeriod(50), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(50), TIMERR_NOERROR);
}

}  // namespace
}  // namespace plat
