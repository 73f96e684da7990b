// The driver's millisecond time base on the performance counter: driver-wide,
// reset by each start of any card.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

struct TimeBase {
  LONGLONG frequency;
  LONGLONG start;
  ULONG ticksPerMillisecond;
  ULONG ticksPerMicrosecond;
};

void SetupTimeBase();
TimeBase CurrentTimeBase();
// Milliseconds since the last start, truncated to 32 bits.
ULONG GetMilliseconds();
// The same from a counter value read by the caller.
ULONG MillisecondsAt(LONGLONG counter);

}  // namespace capdrv
