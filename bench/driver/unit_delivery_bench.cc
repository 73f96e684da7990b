// The road of a unit from encode done to the client, against a bare control
// round trip (SET_PAUSE) in the same run:
// - EncodeDone: the encode-done work (rate control, the join, the ring, the
//   hand-over to the parked WAIT_STREAM) on the caller's thread, as the DPC
//   runs it, with an instant encoder; units/s and the ratio to round trips/s
//   (goal: at least 0.5).
// - ThroughTheCard: the same with everything between: the kick, the card
//   model's encode of an 80x64 picture at once, its interrupt, the interrupt
//   routine, the DPC and the client's wake-up; units/s and the ratio.
// - CpuPerUnit: the driver's CPU time per unit with 32 streams at 25 fps
//   (16 channels, main 176x144 and sub 88x72, on the real clock), counted
//   over every thread of the process but the card model's own, against the
//   CPU time of one round trip.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench_card.h"
#include "driver/h264/header_writer.h"
#include "driver/scheduler/scheduler.h"

namespace {

using Clock = std::chrono::steady_clock;
using capdrv::bench::BenchCard;
using kernel::PendingControl;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

PendingControl Pause(BenchCard& card) {
  static const uint32_t input[2] = {0, 0};
  return card.handle->ControlAsync(capdrv::IOCTL_ZORV_SET_PAUSE, input, 8, 0);
}

PendingControl WaitStream(BenchCard& card) {
  return card.handle->ControlAsync(capdrv::IOCTL_ZORV_WAIT_STREAM, nullptr, 0, 100);
}

// An encode of channel 0's main stream that has just finished: its slice
// header, and a P slice of a few kilobytes in the encoder buffer.
void PrepareFinishedEncode(BenchCard& card) {
  capdrv::DEVICE_EXTENSION* ext = card.ext;
  ext->MainConfig[0].RateControlMode = 2;
  capdrv::SchedulerState& s = ext->Scheduler;
  s.Width = 352;
  s.Height = 288;
  s.SliceKind = capdrv::kUnitPSlice;
  s.SliceHeaderBits = capdrv::WriteSliceHeader(s.SliceHeader, 5, 10, 0, capdrv::kUnitPSlice, 0);
  for (int i = 0; i < 4096; ++i) ext->EncoderBuffer[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
  card.model->Poke(0x1004, 4000 * 8);
}

// Alternates the delivery of one unit with one bare round trip; counts both.
template <class DeliverOne>
void AgainstRoundTrips(benchmark::State& state, BenchCard& card, DeliverOne deliverOne) {
  double unitSeconds = 0;
  double tripSeconds = 0;
  uint64_t accesses = 0;
  for (auto _ : state) {
    const uint64_t accesses0 = card.model->Accesses();
    const auto t0 = Clock::now();
    if (!deliverOne()) state.SkipWithError("the unit did not arrive");
    const auto t1 = Clock::now();
    accesses += card.model->Accesses() - accesses0;
    Pause(card).Wait(PendingControl::kWaitForever);
    const auto t2 = Clock::now();
    unitSeconds += Seconds(t0, t1);
    tripSeconds += Seconds(t1, t2);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["units_per_s"] = n / unitSeconds;
  state.counters["round_trips_per_s"] = n / tripSeconds;
  state.counters["ratio_to_round_trip"] = tripSeconds / unitSeconds;
  state.counters["register_accesses_per_unit"] = static_cast<double>(accesses) / n;
}

void BM_EncodeDoneToWaitStream(benchmark::State& state) {
  BenchCard card;
  PrepareFinishedEncode(card);
  capdrv::DEVICE_EXTENSION* ext = card.ext;
  AgainstRoundTrips(state, card, [&] {
    PendingControl p = WaitStream(card);
    kernel::InterlockedExchange(&ext->Scheduler.Busy, 1);
    kernel::KIRQL old;
    kernel::KeAcquireSpinLock(&ext->EncoderLock, &old);
    capdrv::OnEncodeDone(1000, ext);
    kernel::KeReleaseSpinLock(&ext->EncoderLock, old);
    return p.Completed() && p.Output().size() == 100;
  });
}

void BM_UnitThroughTheCard(benchmark::State& state) {
  BenchCard card;
  capdrv::DEVICE_EXTENSION* ext = card.ext;
  card.model->SetEncodeTiming({0, 0});
  ext->MainConfig[0].Resolution = 0;
  ext->MainConfig[0].RateControlMode = 2;
  AgainstRoundTrips(state, card, [&] {
    PendingControl p = WaitStream(card);
    kernel::InterlockedOr(&ext->Scheduler.Main.Enabled, 1);
    kernel::InterlockedOr(&ext->Scheduler.Main.Ready, 1);
    capdrv::KickEncoderLocked(ext);
    // A restart's parameter sets come first: read until the slice.
    for (;;) {
      p.Wait(PendingControl::kWaitForever);
      if (p.Status() != kernel::STATUS_SUCCESS) return false;
      if (zorv::test::ParseStreamRecord(p.Output().data()).Kind >> 16 >= capdrv::kUnitISlice) return true;
      p = WaitStream(card);
    }
  });
}

// User and system time of one thread of the process, in seconds.
double ThreadCpu(const std::string& tid) {
  std::ifstream f("/proc/self/task/" + tid + "/stat");
  std::string line;
  std::getline(f, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuNow() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

void BM_DriverCpuPerUnitAt32Streams(benchmark::State& state) {
  BenchCard card;
  std::atomic<long> modelThread{0};
  card.model->SetEncodeObserver([&](const cardmodel::EncodeReport&) { modelThread = syscall(SYS_gettid); });
  zorv::test::StreamSetting main;
  main.resolution = 1;
  zorv::test::StreamSetting sub;
  sub.resolution = 0;
  for (kernel::ULONG c = 0; c < 16; ++c) {
    zorv::test::EnableMainStream(card.ext, c, main);
    zorv::test::EnableSubStream(card.ext, c, sub);
  }
  std::atomic<bool> stop{false};
  std::atomic<long> units{0};
  std::thread reader([&] {
    while (!stop.load()) {
      PendingControl p = WaitStream(card);
      if (!p.Wait(200)) p.Cancel();
      p.Wait(PendingControl::kWaitForever);
      if (p.Status() == kernel::STATUS_SUCCESS) units.fetch_add(1);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // streams settled
  for (auto _ : state) {
    const std::string model = std::to_string(modelThread.load());
    const long units0 = units.load();
    const double process0 = ProcessCpu();
    const double model0 = ThreadCpu(model);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double driverCpu = (ProcessCpu() - process0) - (ThreadCpu(model) - model0);
    const long n = units.load() - units0;
    state.counters["units_per_s"] = static_cast<double>(n) / 2;
    state.counters["driver_us_per_unit"] = driverCpu / static_cast<double>(n) * 1e6;
  }
  stop = true;
  reader.join();
  // One bare round trip's CPU time on the caller's thread.
  const double t0 = ThreadCpuNow();
  constexpr int kTrips = 20000;
  for (int i = 0; i < kTrips; ++i) Pause(card).Wait(PendingControl::kWaitForever);
  const double tripUs = (ThreadCpuNow() - t0) / kTrips * 1e6;
  state.counters["round_trip_cpu_us"] = tripUs;
  state.counters["ratio_to_round_trip"] = state.counters["driver_us_per_unit"] / tripUs;
}

BENCHMARK(BM_EncodeDoneToWaitStream);
BENCHMARK(BM_UnitThroughTheCard)->MinTime(1.0);
BENCHMARK(BM_DriverCpuPerUnitAt32Streams)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
