// The driver's millisecond time base on the performance counter: driver-wide.
// A card's start sets it only while no other card runs, so that no running
// card's time stamps jump back.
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
// A card's start: sets the time base if no other card runs; the card then
// counts as running until ReleaseTimeBase.
void HoldTimeBase(DEVICE_EXTENSION* ext);
void ReleaseTimeBase(DEVICE_EXTENSION* ext);
TimeBase CurrentTimeBase();
// Milliseconds since the last start, truncated to 32 bits.
ULONG GetMilliseconds();
// The same from a counter value read by the caller.
ULONG MillisecondsAt(LONGLONG counter);

}  // namespace capdrv
