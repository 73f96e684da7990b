#include "platform/kernel/system_time.h"

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/clock/clock.h"

namespace kernel {

namespace {

constexpr int64_t kUnitsPerSecond = 10'000'000;
constexpr int64_t kUnitsPerDay = 86'400 * kUnitsPerSecond;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Year, month and day of a day count from 1970-01-01 in the proleptic
// Gregorian calendar, counted in 400-year eras of 146,097 days that start on
// 1 March, so that a leap day is the last day of its year.
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  const int64_t z = days + 719'468;  // days from 0000-03-01
  const int64_t era = FloorDiv(z, 146'097);
  const int64_t dayOfEra = z - era * 146'097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  *day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  *month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

// tzset: with TZ set it compares the name with the last one; with TZ unset
// it reads the zone file's status again, a system call each time. That one
// runs when the previous call here had TZ set, and otherwise once a second
// at most: a changed TZ counts at once, a changed zone file within a second.
void RefreshZone() {
  static std::mutex mutex;
  static bool unsetBefore = false;
  static std::chrono::steady_clock::time_point lastFileCheck;
  std::lock_guard<std::mutex> guard(mutex);
  const bool unset = std::getenv("TZ") == nullptr;
  const auto now = std::chrono::steady_clock::now();
  if (unset && unsetBefore && now - lastFileCheck < std::chrono::seconds(1)) return;
  tzset();
  if (unset) lastFileCheck = now;
  unsetBefore = unset;
}

}  // namespace

void KeQuerySystemTime(LARGE_INTEGER* currentTime) {
  currentTime->QuadPart = plat::clock::SystemTime100ns();
}

void ExSystemTimeToLocalTime(const LARGE_INTEGER* systemTime, LARGE_INTEGER* localTime) {
  const int64_t system = systemTime->QuadPart;
  const time_t seconds = static_cast<time_t>(FloorDiv(system - plat::clock::kUnixEpochIn100ns, kUnitsPerSecond));
  // localtime_r need not look at TZ again: a changed zone counts by RefreshZone.
  RefreshZone();
  tm local{};
  const int64_t offset = localtime_r(&seconds, &local) ? local.tm_gmtoff : 0;
  localTime->QuadPart = system + offset * kUnitsPerSecond;
}

void RtlTimeToTimeFields(const LARGE_INTEGER* time, TIME_FIELDS* timeFields) {
  const int64_t t = time->QuadPart;
  const int64_t daysFrom1601 = FloorDiv(t, kUnitsPerDay);
  const int64_t inDay = t - daysFrom1601 * kUnitsPerDay;
  int64_t year;
  int month, day;
  CivilFromDays(daysFrom1601 - 134'774, &year, &month, &day);  // 1601-01-01 to 1970-01-01
  timeFields->Year = static_cast<CSHORT>(year);
  timeFields->Month = static_cast<CSHORT>(month);
  timeFields->Day = static_cast<CSHORT>(day);
  timeFields->Hour = static_cast<CSHORT>(inDay / (3600 * kUnitsPerSecond));
  timeFields->Minute = static_cast<CSHORT>(inDay / (60 * kUnitsPerSecond) % 60);
  timeFields->Second = static_cast<CSHORT>(inDay / kUnitsPerSecond % 60);
  timeFields->Milliseconds = static_cast<CSHORT>(inDay / 10'000 % 1000);
  // 1601-01-01 was a Monday.
  timeFields->Weekday = static_cast<CSHORT>((daysFrom1601 % 7 + 7 + 1) % 7);
}

}  // namespace kernel
