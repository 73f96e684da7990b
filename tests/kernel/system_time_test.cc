// The wall clock a driver reads: on a virtual clock it starts where the test
// says and moves with virtual time; local time follows the process's TZ; the
// calendar split is exact from 1601 on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/clock/clock.h"
#include "platform/clock/virtual_clock.h"
#include "platform/kernel/system_time.h"

namespace kernel {
namespace {

using plat::clock::UnixSecondsToSystemTime;

// 2011-02-17 07:49:35 UTC, a Thursday.
constexpr int64_t kStartUnix = 1297928975;

struct Fields {
  int year, month, day, hour, minute, second, ms, weekday;
};

Fields Split(LONGLONG t) {
  LARGE_INTEGER time = MakeLargeInteger(t);
  TIME_FIELDS f{};
  RtlTimeToTimeFields(&time, &f);
  return {f.Year, f.Month, f.Day, f.Hour, f.Minute, f.Second, f.Milliseconds, f.Weekday};
}

void ExpectFields(const Fields& got, const Fields& want, const std::string& what) {
  EXPECT_EQ(got.year, want.year) << what;
  EXPECT_EQ(got.month, want.month) << what;
  EXPECT_EQ(got.day, want.day) << what;
  EXPECT_EQ(got.hour, want.hour) << what;
  EXPECT_EQ(got.minute, want.minute) << what;
  EXPECT_EQ(got.second, want.second) << what;
  EXPECT_EQ(got.ms, want.ms) << what;
  EXPECT_EQ(got.weekday, want.weekday) << what;
}

LONGLONG LocalNow() {
  LARGE_INTEGER system, local;
  KeQuerySystemTime(&system);
  ExSystemTimeToLocalTime(&system, &local);
  return local.QuadPart;
}

// Sets TZ for one test and puts back what was there.
class TimeZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (tz) savedTz_ = tz;
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static void Use(const char* tz) { setenv("TZ", tz, 1); }

 private:
  bool hadTz_ = false;
  std::string savedTz_;
};

TEST_F(TimeZone, AVirtualClockStartsAtItsWallTimeAndMovesWithVirtualTime) {
  Use("UTC");
  plat::VirtualClock vc({.startNs = 7'000'000'000, .startWallTime100ns = UnixSecondsToSystemTime(kStartUnix)});
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  EXPECT_EQ(now.QuadPart, UnixSecondsToSystemTime(kStartUnix));
  ExpectFields(Split(LocalNow()), {2011, 2, 17, 7, 49, 35, 0, 4}, "at the start");
  vc.AdvanceMs(1000);
  ExpectFields(Split(LocalNow()), {2011, 2, 17, 7, 49, 36, 0, 4}, "one second on");
  vc.AdvanceMs(250);
  ExpectFields(Split(LocalNow()), {2011, 2, 17, 7, 49, 36, 250, 4}, "a quarter second more");
}

TEST_F(TimeZone, LocalTimeFollowsTheZoneAndItsSummerTime) {
  plat::VirtualClock vc({.startWallTime100ns = UnixSecondsToSystemTime(kStartUnix)});
  Use("JST-9");
  ExpectFields(Split(LocalNow()), {2011, 2, 17, 16, 49, 35, 0, 4}, "nine hours east");
  Use("EST5");
  ExpectFields(Split(LocalNow()), {2011, 2, 17, 2, 49, 35, 0, 4}, "five hours west");
  Use("<-11>11");  // a day back across midnight: Wednesday
  ExpectFields(Split(LocalNow()), {2011, 2, 16, 20, 49, 35, 0, 3}, "eleven hours west");

  // Central European time: +1 in February, +2 in July.
  Use("CET-1CEST,M3.5.0,M10.5.0/3");
  ExpectFields(Split(LocalNow()), {2011, 2, 17, 8, 49, 35, 0, 4}, "winter");
  LARGE_INTEGER july = MakeLargeInteger(UnixSecondsToSystemTime(1310888975));  // 2011-07-17 07:49:35 UTC
  LARGE_INTEGER local;
  ExSystemTimeToLocalTime(&july, &local);
  ExpectFields(Split(local.QuadPart), {2011, 7, 17, 9, 49, 35, 0, 0}, "summer, a Sunday");
}

// Local time keeps the zone it found unless TZ changes: going from TZ to no
// TZ and back counts at once, calls in a row without TZ keep the system's zone.
TEST_F(TimeZone, ZoneChangesBetweenTzAndNoneCountAtOnce) {
  plat::VirtualClock vc({.startWallTime100ns = UnixSecondsToSystemTime(kStartUnix)});
  auto offset = [] {
    LARGE_INTEGER system, local;
    KeQuerySystemTime(&system);
    ExSystemTimeToLocalTime(&system, &local);
    return local.QuadPart - system.QuadPart;
  };
  constexpr LONGLONG kHour = 36'000'000'000;
  unsetenv("TZ");
  tzset();
  const LONGLONG systemZone = offset();
  Use("JST-9");
  EXPECT_EQ(offset(), 9 * kHour);
  unsetenv("TZ");
  EXPECT_EQ(offset(), systemZone) << "TZ gone";
  EXPECT_EQ(offset(), systemZone) << "again without TZ";
  Use("JST-9");
  EXPECT_EQ(offset(), 9 * kHour) << "TZ back";
}

TEST(SystemTime, TheRealClockIsTheWallClock) {
  LARGE_INTEGER now;
  const time_t before = std::time(nullptr);
  KeQuerySystemTime(&now);
  const time_t after = std::time(nullptr);
  EXPECT_GE(now.QuadPart, UnixSecondsToSystemTime(before));
  EXPECT_LT(now.QuadPart, UnixSecondsToSystemTime(after + 1));
}

TEST(SystemTime, TheCalendarSplitIsExactOverLeapYearsAndCenturies) {
  constexpr LONGLONG kDay = 864'000'000'000;
  const struct {
    LONGLONG time;
    Fields want;
  } cases[] = {
      {0, {1601, 1, 1, 0, 0, 0, 0, 1}},  // a Monday
      {kDay - 1, {1601, 1, 1, 23, 59, 59, 999, 1}},
      {UnixSecondsToSystemTime(0), {1970, 1, 1, 0, 0, 0, 0, 4}},
      {UnixSecondsToSystemTime(-2203977600), {1900, 2, 28, 0, 0, 0, 0, 3}},  // 1900: no leap day
      {UnixSecondsToSystemTime(-2203891200), {1900, 3, 1, 0, 0, 0, 0, 4}},
      {UnixSecondsToSystemTime(951782400), {2000, 2, 29, 0, 0, 0, 0, 2}},  // 2000: a leap day
      {UnixSecondsToSystemTime(978307199) + 9'990'000, {2000, 12, 31, 23, 59, 59, 999, 0}},
      {UnixSecondsToSystemTime(4107542400), {2100, 3, 1, 0, 0, 0, 0, 1}},
      {UnixSecondsToSystemTime(kStartUnix) + 1'234'567, {2011, 2, 17, 7, 49, 35, 123, 4}},
      {-1, {1600, 12, 31, 23, 59, 59, 999, 0}},  // before 1601, the same calendar backwards
  };
  for (const auto& c : cases) ExpectFields(Split(c.time), c.want, std::to_string(c.time));
}

}  // namespace
}  // namespace kernel
