/*
 * Checks the library's start-up against the platform's simulated desktop, timer device and virtual
 * clock. DllMain fills a table of display devices: monitors first, then other devices, at most
 * fifteen in all. InitTiming and EndTimerPeriod begin and end a timer period, which the platform
 * tallies per resolution. NowMs counts virtual milliseconds from InitTiming, and Div64By32 is
 * checked on its own. Every fixture that calls InitTiming or DllMain again first ends the period
 * begun when the program loaded, so each begin it counts is its own.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "display_devices.h"
#include "library_main.h"
#include "platform/clock/virtual_clock.h"
#include "platform/display/monitors.h"
#include "platform/win32/timer_resolution.h"
#include "timing.h"

namespace {

// Nanoseconds per millisecond: the virtual clock's start and Advance are in nanoseconds, as
// Advance(1000 * kMs - 1) giving 999 ms shows.
constexpr int64_t kMs = 1'000'000;

// This test program carries the library's load hook itself, so its own load
// already ran DllMain on the default desktop and timer.
TEST(LibraryStart, LoadingFilledTheTableAndRaisedTheResolution) {
  ASSERT_EQ(DisplayDeviceCount(), 1);
  EXPECT_TRUE(DisplayDeviceAt(0).guid == plat::SideBySideDesktop(1).monitors[0].deviceGuid);
  EXPECT_EQ(DisplayDeviceAt(0).monitor, plat::DesktopMonitors()[0]);
  // Loading began exactly one period, at a resolution of one millisecond.
  EXPECT_EQ(TimerResolution(), 1u);
  EXPECT_EQ(plat::TimerPeriodBegins(1), 1u);
}

TEST(LibraryStart, TheLibrarysHooksRaiseTheResolutionOnLoadAndReleaseItOnUnload) {
  // Read rather than assumed, because the program's own load has already begun one period at this
  // resolution.
  const uint32_t before = plat::TimerPeriodBegins(1);
  // The media codec library (and the H.264 decoder under it) stays loaded:
  // the decoder's own dependencies do not free their load-time allocations
  // when they are unloaded, which is not what this test watches.
  ASSERT_NE(dlopen(MEDIAKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE), nullptr) << dlerror();
  void* library = dlopen(VIEWKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // Loading runs the library's hook, which begins one more period; dlclose runs its unload, which
  // ends it, so the count goes back to before.
  EXPECT_EQ(plat::TimerPeriodBegins(1), before + 1);
  ASSERT_EQ(dlclose(library), 0);
  EXPECT_EQ(plat::TimerPeriodBegins(1), before);
}

// expected is monitors plus nonDisplay, capped at fifteen, as the instantiated cases show.
struct TableCase {
  int monitors;
  int nonDisplay;
  int expected;
};

// Used as the test-name suffix and by PrintTo, so a failure reads like "3Monitors2Others".
std::string NameOf(const TableCase& c) {
  return std::to_string(c.monitors) + "Monitors" + std::to_string(c.nonDisplay) + "Others";
}
void PrintTo(const TableCase& c, std::ostream* os) { *os << NameOf(c); }

// Tests that run InitTiming again first end the period the program's load
// began, so that each begin they make is theirs to end.
void EndTheLoadsPeriod() { EndTimerPeriod(); }

class DisplayTable : public ::testing::TestWithParam<TableCase> {
 protected:
  DisplayTable() { EndTheLoadsPeriod(); }
  // Puts back the default desktop and reloads the table, so later tests find the one-monitor table
  // that loading made.
  ~DisplayTable() override {
    plat::ResetDesktop();
    LoadDisplayDevices();
  }
};

TEST_P(DisplayTable, HoldsTheDevicesWithAGuidInOrderUpToFifteen) {
  const TableCase c = GetParam();
  plat::DesktopConfig config = plat::SideBySideDesktop(c.monitors);
  for (int i = 0; i < c.nonDisplay; ++i) {
    // Each extra device gets a distinct GUID, differing only in its first member.
    config.nonDisplayDevices.push_back({0xABCD0000u + i, 0, 0, {}});
  }
  plat::ConfigureDesktop(config);
  // Process attach returns 1, refills the table and also begins a period, which the next line
  // ends.
  EXPECT_EQ(DllMain(nullptr, plat::DLL_PROCESS_ATTACH, nullptr), 1);
  EndTimerPeriod();  // keep the period bookkeeping as it was

  ASSERT_EQ(DisplayDeviceCount(), c.expected);
  const std::vector<plat::HMONITOR> monitors = plat::DesktopMonitors();
  for (int i = 0; i < c.expected; ++i) {
    SCOPED_TRACE(i);
    const DisplayDeviceEntry& e = DisplayDeviceAt(i);
    // Monitors take the first slots in desktop order, then the other devices in the order they
    // were configured, with no monitor.
    if (i < c.monitors) {
      EXPECT_TRUE(e.guid == config.monitors[i].deviceGuid);
      EXPECT_EQ(e.monitor, monitors[i]);
    } else {
      EXPECT_TRUE(e.guid == config.nonDisplayDevices[i - c.monitors]);
      EXPECT_EQ(e.monitor, nullptr);
    }
  }
  // Past the filled ones, and always with no devices: the all-zero default.
  const DisplayDeviceEntry& rest = DisplayDeviceAt(c.expected);
  EXPECT_TRUE(rest.guid == plat::GUID{});
  EXPECT_EQ(rest.monitor, nullptr);
}

// The capped cases show which devices are dropped: 16 monitors keep the first 15, and 14 monitors
// plus 3 others keep only the first of the others.
INSTANTIATE_TEST_SUITE_P(Desktops, DisplayTable,
                         ::testing::Values(TableCase{0, 0, 0}, TableCase{1, 0, 1}, TableCase{3, 2, 5},
                                           TableCase{15, 0, 15}, TableCase{16, 0, 15},
                                           TableCase{14, 3, 15}),
                         [](const auto& info) { return NameOf(info.param); });

class Clock : public ::testing::Test {
 protected:
  // Members are built before this body runs, so InitTiming sees the virtual clock already at its
  // nonzero start and NowMs counts from there.
  Clock() {
    EndTheLoadsPeriod();
    InitTiming();
  }
  ~Clock() override { EndTimerPeriod(); }
  plat::VirtualClock vc_{{.startNs = 123'456 * kMs}};
};

TEST_F(Clock, NowMsCountsWholeMillisecondsFromInitTiming) {
  EXPECT_EQ(NowMs(), 0u);
  vc_.Advance(1000 * kMs - 1);
  EXPECT_EQ(NowMs(), 999u);
  vc_.Advance(1);
  EXPECT_EQ(NowMs(), 1000u);
}

// Worked through: 2^32 - 3 ms reads 0xFFFFFFFD; 10 more reads 7, and the unsigned difference is
// still 10. Adding 3 * 2^32 + 25 brings the total to 4 * 2^32 + 32, which reads 32.
TEST_F(Clock, NowMsIsExactAcrossTheWrapOfTwoToTheThirtyTwo) {
  vc_.AdvanceMs((int64_t{1} << 32) - 3);
  const uint32_t before = NowMs();
  EXPECT_EQ(before, 0xFFFFFFFDu);
  vc_.AdvanceMs(10);
  EXPECT_EQ(NowMs(), 7u);
  EXPECT_EQ(static_cast<uint32_t>(NowMs() - before), 10u);
  // Many wraps later it is still exact.
  vc_.AdvanceMs(3 * (int64_t{1} << 32) + 25);
  EXPECT_EQ(NowMs(), 32u);
}

// The quotient is (high << 32 | low) / divisor, cut to 32 bits. For example, 999 * 2^32 +
// 0xFFFFFFFF equals 1000 * 2^32 - 1, and dividing by 1000 gives 0xFFFFFFFF. 2000 * 2^32 / 1000 is
// 2 * 2^32, whose low 32 bits are 0.
TEST(Div64By32, DividesSixtyFourBitsByThirtyTwo) {
  struct Case {
    uint32_t low, high, divisor, quotient;
  } cases[] = {
      {0, 0, 1, 0},
      {10'000'000, 0, 1000, 10'000},
      {0xFFFFFFFFu, 999, 1000, 0xFFFFFFFFu},  // the largest quotient that fits
      {0x12345678u, 0x9ABCu, 0x10000u, 0x9ABC1234u},
      {0, 2000, 1000, 0},          // high >= divisor: the low 32 bits of the quotient
      {5, 0, 0, 0xFFFFFFFFu},      // no division by zero
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Div64By32(c.low, c.high, c.divisor), c.quotient) << c.low << " " << c.high << " " << c.divisor;
  }
}

// readable false means the device caps cannot be read; resolution is what TimerResolution should
// report, and granted is whether the period begins.
struct ResolutionCase {
  bool readable;
  plat::TIMECAPS caps;
  uint32_t resolution;
  bool granted;
};

std::string NameOf(const ResolutionCase& c) {
  if (!c.readable) return "Unreadable";
  return "Min" + std::to_string(c.caps.wPeriodMin) + "Max" + std::to_string(c.caps.wPeriodMax);
}
void PrintTo(const ResolutionCase& c, std::ostream* os) { *os << NameOf(c); }

class Resolution : public ::testing::TestWithParam<ResolutionCase> {
 protected:
  Resolution() { EndTheLoadsPeriod(); }
  // Restores the default caps, which later tests depend on.
  ~Resolution() override { plat::ResetTimerDevCaps(); }
};

// The cases fix the rule: the device minimum, raised to one and capped at the maximum. Caps of
// {0,0} cap to 0 and {8,6} to 6, and neither is granted; unreadable caps give 0. When nothing was
// granted, EndTimerPeriod refuses.
TEST_P(Resolution, IsTheDeviceMinimumAtLeastOneWithinTheMaximum) {
  const ResolutionCase c = GetParam();
  plat::SetTimerDevCapsForTest(c.readable ? &c.caps : nullptr);
  const uint32_t result = InitTiming();
  EXPECT_EQ(result, c.granted ? plat::TIMERR_NOERROR : plat::TIMERR_NOCANDO);
  EXPECT_EQ(TimerResolution(), c.resolution);
  EXPECT_EQ(plat::TimerPeriodBegins(c.resolution), c.granted ? 1u : 0u);
  EXPECT_EQ(EndTimerPeriod(), c.granted ? plat::TIMERR_NOERROR : plat::TIMERR_NOCANDO);
  EXPECT_EQ(plat::TimerPeriodBegins(c.resolution), 0u);
}

INSTANTIATE_TEST_SUITE_P(Caps, Resolution,
                         ::testing::Values(ResolutionCase{true, {0, 1'000'000}, 1, true},
                                           ResolutionCase{true, {5, 1'000'000}, 5, true},
                                           ResolutionCase{true, {5, 5}, 5, true},
                                           ResolutionCase{true, {0, 0}, 0, false},
                                           ResolutionCase{true, {8, 6}, 6, false},
                                           ResolutionCase{false, {}, 0, false}),
                         [](const auto& info) { return NameOf(info.param); });

TEST(EndTimerPeriod, ReleasesOnlyTheResolutionItWasGrantedAndOnlyOnce) {
  EndTheLoadsPeriod();
  // A begin the test makes itself, so the count at resolution 1 rises to 2 after InitTiming and
  // must fall back to only this one.
  ASSERT_EQ(plat::timeBeginPeriod(1), plat::TIMERR_NOERROR);  // someone else's
  ASSERT_EQ(InitTiming(), plat::TIMERR_NOERROR);
  EXPECT_EQ(plat::TimerPeriodBegins(1), 2u);
  EXPECT_EQ(EndTimerPeriod(), plat::TIMERR_NOERROR);
  EXPECT_EQ(EndTimerPeriod(), plat::TIMERR_NOCANDO);
  EXPECT_EQ(plat::TimerPeriodBegins(1), 1u);

  plat::SetTimerDevCapsForTest(nullptr);  // now the grant is refused
  InitTiming();
  EXPECT_EQ(EndTimerPeriod(), plat::TIMERR_NOCANDO);
  EXPECT_EQ(plat::TimerPeriodBegins(1), 1u) << "the other begin is untouched";
  plat::ResetTimerDevCaps();
  // Ends the test's own begin, leaving no period behind.
  plat::timeEndPeriod(1);
}

}  // namespace
