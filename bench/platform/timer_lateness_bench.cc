// Lateness of a 40 ms waitable timer (the play threads' pacing) against bare
// Linux timers, clock_nanosleep to an absolute time and a timerfd, measured
// round by round in the same run so that all three see the same machine.
#include <benchmark/benchmark.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/win32/waitable.h"
#include "platform/win32/waitable_timer.h"

namespace {

// Forty milliseconds in nanoseconds; each benchmark round waits this long three times.
constexpr int64_t kDelayNs = 40'000'000;

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Takes the samples by value so sorting leaves the caller's order; the index p × n is clamped to n
// − 1, e.g. 150 samples at p = 0.99 give index 148.
double Percentile(std::vector<int64_t> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return static_cast<double>(v[i]) / 1000.0;  // microseconds
}

int64_t WaitableTimerLateness(plat::WaitableTimer& timer) {
  const int64_t due = plat::clock::Now() + kDelayNs;
  // The negative count of 100 ns units (400,000) asks, in the Win32 manner, for a due time
  // relative to now.
  timer.Set(-kDelayNs / 100);
  plat::WaitForSingleObject(timer, plat::kInfinite);
  return plat::clock::Now() - due;
}

int64_t NanosleepLateness() {
  const int64_t due = MonotonicNs() + kDelayNs;
  // The absolute due time split into whole seconds and the nanosecond rest, e.g. 5,123,000,000 ns
  // gives {5, 123,000,000}.
  const timespec at{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
  // A nonzero return means the sleep was cut short; sleeping again to the same absolute time keeps
  // the due time unchanged.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
  }
  return MonotonicNs() - due;
}

int64_t TimerfdLateness(int fd) {
  const int64_t due = MonotonicNs() + kDelayNs;
  itimerspec spec{};
  // With a zero interval and flags 0 the timer fires once, 40 ms from now; the value stays below a
  // second as tv_nsec requires.
  spec.it_value.tv_nsec = kDelayNs;
  timerfd_settime(fd, 0, &spec, nullptr);
  uint64_t expirations = 0;
  // The read blocks until the timer fires; anything but a full 8-byte count is retried.
  while (read(fd, &expirations, sizeof expirations) != sizeof expirations) {
  }
  return MonotonicNs() - due;
}

void BM_FortyMsTimerLateness(benchmark::State& state) {
  plat::WaitableTimer timer;
  const int fd = timerfd_create(CLOCK_MONOTONIC, 0);
  std::vector<int64_t> ours, nanosleep, timerfd;
  for (auto _ : state) {
    ours.push_back(WaitableTimerLateness(timer));
    nanosleep.push_back(NanosleepLateness());
    timerfd.push_back(TimerfdLateness(fd));
  }
  close(fd);
  state.counters["timer_median_us"] = Percentile(ours, 0.5);
  state.counters["timer_p99_us"] = Percentile(ours, 0.99);
  state.counters["nanosleep_median_us"] = Percentile(nanosleep, 0.5);
  state.counters["nanosleep_p99_us"] = Percentile(nanosleep, 0.99);
  state.counters["timerfd_median_us"] = Percentile(timerfd, 0.5);
  state.counters["timerfd_p99_us"] = Percentile(timerfd, 0.99);
  // Above 1 means the waitable timer wakes later than clock_nanosleep.
  state.counters["median_vs_nanosleep"] = Percentile(ours, 0.5) / Percentile(nanosleep, 0.5);
  state.counters["p99_vs_nanosleep"] = Percentile(ours, 0.99) / Percentile(nanosleep, 0.99);
}
// Each round waits three times 40 ms.
BENCHMARK(BM_FortyMsTimerLateness)->Iterations(150)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
