// A turn handed back and forth between two threads through two auto-reset
// platform events (each side waits on the event of its turn and sets the
// other's), against the same round trip through a std::mutex and two
// std::condition_variable in the same run. Reported: the time of a round trip
// of each and their ratio (platform / reference; at most about 1 is the goal:
// a platform wait costs no more than the plain one it stands for).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win32/sync_objects.h"

namespace {

constexpr int kRounds = 20000;

double PlatformRoundTripNs() {
  plat::Event ping(false, false), pong(false, false);
  std::thread other([&] {
    for (int r = 0; r < kRounds; ++r) {
      plat::WaitForSingleObject(ping, plat::kInfinite);
      pong.Set();
    }
  });
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; ++r) {
    ping.Set();
    plat::WaitForSingleObject(pong, plat::kInfinite);
  }
  const auto end = std::chrono::steady_clock::now();
  other.join();
  return std::chrono::duration<double, std::nano>(end - start).count() / kRounds;
}

// The same turns as two flags under one mutex, each with its condition variable.
double ReferenceRoundTripNs() {
  std::mutex m;
  std::condition_variable pingChanged, pongChanged;
  bool ping = false, pong = false;
  std::thread other([&] {
    for (int r = 0; r < kRounds; ++r) {
      std::unique_lock<std::mutex> lock(m);
      pingChanged.wait(lock, [&] { return ping; });
      ping = false;
      pong = true;
      pongChanged.notify_one();
    }
  });
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; ++r) {
    std::unique_lock<std::mutex> lock(m);
    ping = true;
    pingChanged.notify_one();
    pongChanged.wait(lock, [&] { return pong; });
    pong = false;
  }
  const auto end = std::chrono::steady_clock::now();
  other.join();
  return std::chrono::duration<double, std::nano>(end - start).count() / kRounds;
}

void BM_EventHandOffVsConditionVariable(benchmark::State& state) {
  double platform = 0, reference = 0;
  for (auto _ : state) {
    platform = PlatformRoundTripNs();
    reference = ReferenceRoundTripNs();
  }
  state.counters["platform_round_trip_ns"] = platform;
  state.counters["reference_round_trip_ns"] = reference;
  state.counters["platform_to_reference_ratio"] = platform / reference;
}

BENCHMARK(BM_EventHandOffVsConditionVariable)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
