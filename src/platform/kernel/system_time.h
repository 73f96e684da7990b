// The wall clock as a driver reads it: the system time in 100-ns units since
// 1601-01-01 UTC (the platform clock's system time, so a virtual clock sets
// it in tests), its local time and its calendar fields.
#pragma once

#include "platform/kernel/ntdef.h"

namespace kernel {

struct TIME_FIELDS {
  CSHORT Year;  // 1601 on
  CSHORT Month;  // 1-12
  CSHORT Day;  // 1-31
  CSHORT Hour;
  CSHORT Minute;
  CSHORT Second;
  CSHORT Milliseconds;
  CSHORT Weekday;  // 0 Sunday to 6 Saturday
};
static_assert(sizeof(TIME_FIELDS) == 16);

PLAT_API void KeQuerySystemTime(LARGE_INTEGER* currentTime);
// Adds the offset of the process's time zone (the TZ variable, else the
// system's zone) in force at that time, summer time included.
PLAT_API void ExSystemTimeToLocalTime(const LARGE_INTEGER* systemTime, LARGE_INTEGER* localTime);
// Splits a time (system or local) into its calendar fields; a time before
// 1601 counts back in the same calendar.
PLAT_API void RtlTimeToTimeFields(const LARGE_INTEGER* time, TIME_FIELDS* timeFields);

}  // namespace kernel
