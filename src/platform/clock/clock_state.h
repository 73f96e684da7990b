// Internal: the state of the process-wide time source. `isVirtual`, the virtual
// time and the system-time offset are atomics read without a lock; the rest is
// guarded by the wait lock (win32/wait_core.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>

namespace plat::clock {

struct ClockState {
  std::atomic<bool> isVirtual{false};
  std::atomic<int64_t> virtualNow{0};
  // On a virtual source, SystemTime100ns() = Now() / 100 + systemOffset100.
  std::atomic<int64_t> systemOffset100{0};
  // Odd while the source changes; a wait on the real clock reads its time-out
  // and the time between two equal even values.
  std::atomic<uint64_t> switches{0};

  // Guarded by the wait lock.
  uint64_t generation = 1;  // changes whenever the source changes
  int workers = 0;          // threads registered with the virtual clock
  int blockedWorkers = 0;   // of those, blocked in a platform wait
  bool autoAdvance = false;
  std::condition_variable idle;  // blockedWorkers or workers changed
};

// Never destroyed, so that library unload hooks may still use the clock.
ClockState& State();

int64_t MonotonicNow();
// The real source's system-time offset (wall time at first use, then monotonic).
int64_t RealSystemOffset100();

}  // namespace plat::clock
