// The host side of the capture road at 16 channels x 2 streams x 25 fps on
// the real clock: the driver (timer, interrupt, deferred calls, scheduler,
// stream ring), the client reading every unit through WAIT_STREAM, framing
// it and recording it with ZORV_Record_* into 32 stream files. The card
// model's own thread (capture, its encoder, its DMA) stands for the card and
// is measured alone in the same run, through its thread's CPU clock, and
// taken out; so is the model's making and removal on the bench's thread
// (its registers and memory: 500 new pages, about 10-30 ms with the load),
// which is the card's work, not the host's. Reported: the host's CPU as a
// share of one core for all 32 streams and per channel (goal: at most 10 %
// of a core for 32 streams), and
// its ratio to the model's encoder; of the host's share, the client thread's;
// the recorders' writev calls per file per second; futex calls and context
// switches per picture, the host's (the card model's thread taken out, as
// from the CPU: its sleeps and the wakes it makes stand for the card, which
// raises an interrupt without a system call) and the whole process's; and
// the host's three in the steady part of the run alone, and the host's CPU
// before and after that part (the card's adding, start, open, START, the
// streams' set-up and the first second; the last units, the pause, the
// files' closing and the card's removal), in ms.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "../storekit_writer/write_calls.h"
#include "capture_recording.h"
#include "process_counters.h"

namespace {

double ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double WallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ThreadCpuNow() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_CaptureRoadHostCpu(benchmark::State& state) {
  constexpr int kChannels = 16;
  const int seconds = static_cast<int>(state.range(0));
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zorv-capture-bench-" + std::to_string(::getpid()));
  for (auto _ : state) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    road::CaptureOptions options;
    options.folder = folder.string();
    options.channels = kChannels;
    options.seconds = seconds;
    // Main 352x288 and sub 176x144, both at 25 fps.
    for (int c = 0; c < kChannels; ++c) options.plans.push_back({{3, 25, 25, 28}, {1, 25, 25, 28}});
    // The model's thread counts its own: its CPU by its thread's clock (from
    // the thread's start), its futex calls and switches from its first encode
    // on (before that they stay in the host's figures). It also marks the steady
    // part of the run: from its first encode a second after the first one to
    // its last, so that the card's opening, set-up and closing (one-off
    // costs that a run of another length would spread differently) are out.
    std::atomic<double> modelCpu{0};
    std::optional<road_bench::FutexCounter> modelFutexCounter;  // the model's thread only
    std::atomic<int64_t> modelFutex{0}, modelSwitches{0}, modelSwitchesAtFirstEncode{-1};
    struct Mark {
      double wall = 0, processCpu = 0, modelCpu = 0;
      int64_t processFutex = 0, modelFutex = 0, processSwitches = 0, modelSwitches = 0;
      uint64_t encodes = 0;
    };
    Mark steadyFrom, steadyTo;  // the model's thread's; read once it has ended
    uint64_t encodes = 0;
    double firstEncodeWall = -1;
    options.encodeObserver = [&](const cardmodel::EncodeReport&) {
      if (!modelFutexCounter) {
        modelFutexCounter.emplace(road_bench::FutexCounter::ForThisThread());
        modelSwitchesAtFirstEncode = road_bench::ThisThreadsContextSwitches();
      }
      Mark m;
      m.wall = WallNow();
      m.processCpu = ProcessCpu();
      m.processFutex = road_bench::FutexCounter::Instance().Calls();
      m.processSwitches = road_bench::ContextSwitches();
      m.modelFutex = modelFutexCounter->Calls();
      m.modelSwitches = road_bench::ThisThreadsContextSwitches() - modelSwitchesAtFirstEncode.load();
      m.modelCpu = ThreadCpuNow();
      m.encodes = ++encodes;
      if (firstEncodeWall < 0) firstEncodeWall = m.wall;
      if (steadyFrom.encodes == 0 && m.wall >= firstEncodeWall + 1.0) steadyFrom = m;
      steadyTo = m;
      modelFutex = m.modelFutex;
      modelSwitches = m.modelSwitches;
      modelCpu = m.modelCpu;
    };
    // The card model's making and removal, on this thread (the first span
    // and the second).
    double modelMade = 0, modelRemoved = 0, modelWorkFrom = 0;
    int modelWorkSpans = 0;
    options.onModelWork = [&](bool begins) {
      if (begins) {
        modelWorkFrom = ThreadCpuNow();
        return;
      }
      (modelWorkSpans++ == 0 ? modelMade : modelRemoved) += ThreadCpuNow() - modelWorkFrom;
    };
    road::CaptureReport report;
    std::string error;
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = ProcessCpu();
    const int64_t futex0 = road_bench::FutexCounter::Instance().Calls();
    const int64_t switches0 = road_bench::ContextSwitches();
    const double client0 = ThreadCpuNow();
    const uint64_t writeCalls0 = zorv::bench::ProcessWriteCalls();
    if (!road::CaptureAndRecord(options, &report, &error)) state.SkipWithError(error.c_str());
    const uint64_t writeCalls = zorv::bench::ProcessWriteCalls() - writeCalls0;
    const double client = ThreadCpuNow() - client0;
    const double cpu = ProcessCpu() - cpu0;
    const int64_t futex1 = road_bench::FutexCounter::Instance().Calls();
    const int64_t switches = road_bench::ContextSwitches() - switches0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double model = modelCpu.load() + modelMade + modelRemoved;
    const double host = cpu - model;
    uint64_t pictures = 0, dropped = 0;
    for (const road::StreamRecording& s : report.streams) pictures += s.pictures;
    for (uint64_t d : report.droppedUnits) dropped += d;
    state.counters["host_core_percent_32_streams"] = 100 * host / wall;
    state.counters["host_core_percent_per_channel"] = 100 * host / wall / kChannels;
    // The client's thread: WAIT_STREAM, the copies out of the ring, the
    // framing and ZORV_Record_AddStream; the rest of the host is the
    // kernel layer's and driver's threads and the writers' threads.
    state.counters["client_thread_core_percent"] = 100 * client / wall;
    state.counters["model_core_percent"] = 100 * model / wall;
    state.counters["model_made_and_removed_ms"] = 1e3 * (modelMade + modelRemoved);
    state.counters["host_to_model_ratio"] = host / model;
    state.counters["host_us_per_picture"] = host / static_cast<double>(pictures) * 1e6;
    state.counters["pictures_per_s"] = static_cast<double>(pictures) / wall;
    state.counters["dropped_units"] = static_cast<double>(dropped);
    state.counters["writev_per_file_per_s"] = static_cast<double>(writeCalls) / (2.0 * kChannels * seconds);
    // Thread hand-offs per picture: the host's, and the whole process's (the
    // card model's thread included).
    const double perPicture = 1.0 / static_cast<double>(pictures);
    const bool futexCounted = futex0 >= 0 && modelFutex.load() >= 0;
    state.counters["futex_calls_per_picture"] =
        futexCounted ? static_cast<double>(futex1 - futex0 - modelFutex.load()) * perPicture : -1;
    state.counters["context_switches_per_picture"] =
        static_cast<double>(switches - modelSwitches.load()) * perPicture;
    state.counters["process_futex_calls_per_picture"] =
        futex0 < 0 ? -1 : static_cast<double>(futex1 - futex0) * perPicture;
    state.counters["process_context_switches_per_picture"] = static_cast<double>(switches) * perPicture;
    // The same in the steady part of the run.
    if (steadyFrom.encodes > 0 && steadyTo.encodes > steadyFrom.encodes) {
      const double steadyWall = steadyTo.wall - steadyFrom.wall;
      const double steadyPerPicture = 1.0 / static_cast<double>(steadyTo.encodes - steadyFrom.encodes);
      const double steadyHost =
          (steadyTo.processCpu - steadyFrom.processCpu) - (steadyTo.modelCpu - steadyFrom.modelCpu);
      state.counters["steady_host_core_percent_32_streams"] = 100 * steadyHost / steadyWall;
      // The model's thread counts from its start here (its CPU clock), as in
      // the whole run's figure.
      state.counters["host_ms_before_steady"] =
          1e3 * ((steadyFrom.processCpu - cpu0) - steadyFrom.modelCpu - modelMade);
      state.counters["host_ms_after_steady"] =
          1e3 * ((cpu0 + cpu - steadyTo.processCpu) - (modelCpu.load() - steadyTo.modelCpu) - modelRemoved);
      state.counters["steady_futex_calls_per_picture"] =
          futexCounted ? static_cast<double>((steadyTo.processFutex - steadyFrom.processFutex) -
                                             (steadyTo.modelFutex - steadyFrom.modelFutex)) *
                             steadyPerPicture
                       : -1;
      state.counters["steady_context_switches_per_picture"] =
          static_cast<double>((steadyTo.processSwitches - steadyFrom.processSwitches) -
                              (steadyTo.modelSwitches - steadyFrom.modelSwitches)) *
          steadyPerPicture;
    }
    std::filesystem::remove_all(folder);
  }
}

BENCHMARK(BM_CaptureRoadHostCpu)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
