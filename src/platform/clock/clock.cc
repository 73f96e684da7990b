/*
 * Reads the POSIX clocks and chooses between them and the virtual time in ClockState, which is
 * built on first use and never freed; on a virtual source, system time is Now() in 100-ns units
 * plus a stored offset.
 */
#include "platform/clock/clock.h"

#include <time.h>

#include "platform/clock/clock_state.h"

namespace plat::clock {

namespace {

int64_t ReadClock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

ClockState& State() {
  static ClockState* state = [] {
    auto* s = new ClockState;
    s->systemOffset100.store(RealSystemOffset100());
    return s;
  }();
  return *state;
}

int64_t MonotonicNow() { return ReadClock(CLOCK_MONOTONIC); }

int64_t RealSystemOffset100() {
  // Fixed at the first call: wall time since 1601 in 100-ns units, minus monotonic time in the
  // same units.
  static const int64_t offset =
      ReadClock(CLOCK_REALTIME) / 100 + kUnixEpochIn100ns - MonotonicNow() / 100;
  return offset;
}

int64_t Now() {
  ClockState& s = State();
  if (s.isVirtual.load(std::memory_order_acquire)) return s.virtualNow.load(std::memory_order_acquire);
  return MonotonicNow();
}

bool IsVirtual() { return State().isVirtual.load(std::memory_order_acquire); }

int64_t SystemTime100ns() {
  ClockState& s = State();
  if (!s.isVirtual.load(std::memory_order_acquire)) {
    return ReadClock(CLOCK_REALTIME) / 100 + kUnixEpochIn100ns;
  }
  return Now() / 100 + s.systemOffset100.load(std::memory_order_acquire);
}

}  // namespace plat::clock
