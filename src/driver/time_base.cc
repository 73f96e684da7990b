#include "driver/time_base.h"

#include <atomic>

namespace capdrv {

namespace {
// Read by DPCs and interrupt routines while a start of another card may reset
// it, so each field is atomic.
std::atomic<LONGLONG> frequency{1};
std::atomic<LONGLONG> start{0};
std::atomic<ULONG> ticksPerMillisecond{1};
std::atomic<ULONG> ticksPerMicrosecond{1};
// Cards that hold the time base, and the lock that makes "none runs, so set
// it" one step.
KSPIN_LOCK runningLock;
int runningCards = 0;
}  // namespace

void SetupTimeBase() {
  LARGE_INTEGER f;
  LARGE_INTEGER now = KeQueryPerformanceCounter(&f);
  frequency = f.QuadPart;
  start = now.QuadPart;
  ULONG perMs = static_cast<ULONG>(f.QuadPart / 1000);
  ULONG perUs = static_cast<ULONG>(f.QuadPart / 1000000);
  ticksPerMillisecond = perMs ? perMs : 1;
  ticksPerMicrosecond = perUs ? perUs : 1;
}

void HoldTimeBase(DEVICE_EXTENSION* ext) {
  if (ext->TimeBaseHeld) return;
  KIRQL old;
  KeAcquireSpinLock(&runningLock, &old);
  if (runningCards++ == 0) SetupTimeBase();
  KeReleaseSpinLock(&runningLock, old);
  ext->TimeBaseHeld = TRUE;
}

void ReleaseTimeBase(DEVICE_EXTENSION* ext) {
  if (!ext->TimeBaseHeld) return;
  KIRQL old;
  KeAcquireSpinLock(&runningLock, &old);
  --runningCards;
  KeReleaseSpinLock(&runningLock, old);
  ext->TimeBaseHeld = FALSE;
}

TimeBase CurrentTimeBase() {
  return TimeBase{frequency.load(), start.load(), ticksPerMillisecond.load(),
                  ticksPerMicrosecond.load()};
}

ULONG MillisecondsAt(LONGLONG counter) {
  return static_cast<ULONG>((counter - start.load()) / ticksPerMillisecond.load());
}

ULONG GetMilliseconds() { return MillisecondsAt(KeQueryPerformanceCounter(nullptr).QuadPart); }

}  // namespace capdrv
