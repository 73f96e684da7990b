// A virtual time source for tests. While one is alive it replaces the real
// clock for the whole process: time stands still until the test advances it,
// or, with auto-advance on, until every registered worker is blocked. Advancing
// stops at each deadline on the way (wait time-outs, Sleeps, timer due times)
// in deadline order, wakes what is due there and lets the woken workers run
// until they block again, so a timer that re-arms itself every 40 ms ticks
// exactly 25 times in one virtual second, whatever the machine's speed.
//
// Workers are the plat::Thread threads started while the clock is installed,
// the threads that register themselves, and the platform's own service threads
// (RegisterServiceThread), whenever those were started.
// A worker counts as blocked only inside a platform wait (a wait function,
// Sleep, Mutex::Lock, a contended CriticalSection::Enter, Thread::Join or the
// join in ~Thread); a worker that runs, or blocks on anything else (a
// std::mutex), keeps the clock from moving. So never advance while holding a
// std::mutex that a worker needs.
//
// Install the clock before the objects and threads it is to pace. Waits and
// timers that exist when the source changes keep their remaining time.
#pragma once

#include <cstdint>

#include "platform/plat_export.h"

namespace plat {

class PLAT_API VirtualClock {
 public:
  struct Options {
    int64_t startNs = 0;       // Now() right after installing
    bool autoAdvance = false;  // jump to the next deadline whenever all workers block
    // The system time (clock.h) right after installing, e.g.
    // clock::UnixSecondsToSystemTime(seconds); 0 goes on from the real one.
    int64_t startWallTime100ns = 0;
  };

  // Installs the virtual clock; only one may be installed at a time.
  VirtualClock();
  explicit VirtualClock(Options options);
  // Goes back to the real clock.
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  int64_t Now() const;

  // Moves time forward by ns (>= 0), stopping at every deadline up to the end,
  // and returns once every worker is blocked at the end time.
  void Advance(int64_t ns);
  void AdvanceMs(int64_t ms) { Advance(ms * 1'000'000); }
  // Moves time to the earliest pending deadline; false (time unchanged) when
  // nothing waits with a deadline.
  bool AdvanceToNext();
  // Returns once every registered worker is blocked in a platform wait.
  void WaitIdle();
  void SetAutoAdvance(bool on);

  // Counts the calling thread as a worker too, until it unregisters or the
  // clock goes: with auto-advance, time then moves only while it is blocked.
  // Advancing from a registered thread does not wait for the thread itself.
  void RegisterCurrentThread();
  void UnregisterCurrentThread();

  // Threads registered with this clock, and how many of them are blocked.
  int Workers() const;
  int BlockedWorkers() const;
  // Waits that will end by themselves at a deadline (time-outs, Sleeps, timers).
  int PendingDeadlines() const;
};

// A long-lived thread of the platform's own services (the kernel layer's DPC
// workers, timer and interrupt threads), started as a plain thread, not a
// plat::Thread: every virtual clock counts it as a worker while it is
// registered, also a clock installed after it registered.
PLAT_API void RegisterServiceThread();
PLAT_API void UnregisterServiceThread();

}  // namespace plat
