// One-shot kernel timers that queue a DPC when they expire, on the platform
// clock. The DPC goes to the processor that set the timer (unless it names
// its own), so a DPC that re-arms its timer stays on one processor. Due times
// are kept on the clock's source of the moment they are set: set timers after
// installing a virtual clock, and cancel them before removing it.
#pragma once

#include "platform/kernel/dpc.h"

namespace kernel {

enum TIMER_TYPE { NotificationTimer, SynchronizationTimer };

struct KTIMER {
  uint64_t dueNs = 0;
  uint64_t sequence = 0;
  KDPC* dpc = nullptr;
  bool inserted = false;
  bool signalled = false;
  TIMER_TYPE type = NotificationTimer;
  int processor = 0;  // of the thread that set it
};

PLAT_API void KeInitializeTimer(KTIMER* timer);
PLAT_API void KeInitializeTimerEx(KTIMER* timer, TIMER_TYPE type);
// Due time: negative is relative in 100 ns units, positive is absolute in the
// performance counter's units. Setting a timer that is waiting replaces its due
// time and DPC and returns TRUE.
PLAT_API BOOLEAN KeSetTimer(KTIMER* timer, LARGE_INTEGER dueTime, KDPC* dpc);
// TRUE when the timer was waiting (it is not any more). A DPC it already
// queued is not taken back.
PLAT_API BOOLEAN KeCancelTimer(KTIMER* timer);
PLAT_API BOOLEAN KeReadStateTimer(KTIMER* timer);

namespace detail {
// For tests (null to remove): called on the timer thread each time it has
// queued an expired timer's DPC, with the timer lock still held.
PLAT_API void SetTimerExpiryHook(void (*hook)());
}  // namespace detail

}  // namespace kernel
