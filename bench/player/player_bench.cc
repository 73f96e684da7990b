// Sixteen live players of the 704x576 fixture at 25 pictures a second on the
// headless display and the real clock, against the same work without
// players, in the same run:
//   CPU: the players' process CPU time against the same frames decoded and
//   shown back to back on one thread (ratio goal <= 1.1);
//   dropped pictures: frames fed that never reached the screen (goal 0);
//   lateness of each present: how much more than 40 ms after the previous
//   present of its player it came (median, p99), against the lateness of a
//   bare 40 ms platform timer running alongside (goal: p99 within the bare
//   timer's + 1 ms);
//   and, for the record, how far the pictures lag behind the live source: a
//   tick paces from its own start, so each timer's lateness adds up until
//   frames queue and the catch-up shortens the delays.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZORV_MediaKit.h"
#include "play_man.h"
#include "platform/clock/clock.h"
#include "platform/display/display_controls.h"
#include "platform/display/window.h"
#include "platform/win32/waitable.h"
#include "platform/win32/waitable_timer.h"
#include "support/h264_fixture.h"
#include "timing.h"
#include "video_render.h"

namespace {

constexpr int kPlayers = 16;
constexpr int kFrames = 250;  // ten seconds each
constexpr int64_t kFrameNs = 40'000'000;
constexpr int kTileWidth = 480, kTileHeight = 270;  // a 4 x 4 grid on the 1920 x 1080 monitor

using Bytes = std::vector<uint8_t>;

double CpuSeconds(int who) {
  timespec ts{};
  clock_gettime(who, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Percentile(std::vector<int64_t> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return static_cast<double>(v[i]) / 1e6;  // ms
}

// The fixture's frames looped to kFrames, stamped every 40 ms.
std::vector<Bytes> Frames() {
  const zorv::test::H264Fixture f = zorv::test::LoadH264Fixture("d1");
  std::vector<Bytes> out;
  for (int k = 0; k < kFrames; ++k) {
    out.push_back(f.frames[static_cast<size_t>(k) % f.frames.size()]);
    zorv::StoreLE32(out.back().data() + 12, static_cast<uint32_t>(40 * k));
  }
  return out;
}

std::vector<plat::HWND> Windows() {
  std::vector<plat::HWND> windows;
  for (int i = 0; i < kPlayers; ++i) {
    windows.push_back(plat::CreateWindowA("player", plat::WS_POPUP | plat::WS_VISIBLE, (i % 4) * kTileWidth,
                                          (i / 4) * kTileHeight, kTileWidth, kTileHeight));
  }
  return windows;
}

// The same pictures without players: every frame of every stream decoded
// and shown back to back on this thread (paced: the sixteen pictures of
// frame k back to back at start + 40 ms * k, as the players get them).
// Thread CPU seconds.
double BackToBack(const std::vector<Bytes>& frames, const std::vector<plat::HWND>& windows, bool paced) {
  std::vector<void*> decoders(kPlayers);
  std::vector<std::unique_ptr<VideoRender>> renders;
  for (int p = 0; p < kPlayers; ++p) {
    ZORV_VideoDec_Init(&decoders[p]);
    renders.push_back(std::make_unique<VideoRender>());
  }
  std::vector<uint32_t> width(kPlayers, 0), height(kPlayers, 0);
  const double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const int64_t startNs = plat::clock::Now();
  for (size_t k = 0; k < frames.size(); ++k) {
    const Bytes& frame = frames[k];
    if (paced) {
      const int64_t wait = startNs + static_cast<int64_t>(k) * kFrameNs - plat::clock::Now();
      if (wait > 0) plat::Sleep(static_cast<uint32_t>(wait / 1'000'000));
    }
    for (int p = 0; p < kPlayers; ++p) {
      ZORV_VIDEO_PICTURE picture{};
      if (ZORV_VideoDec_Decode(decoders[p], frame.data(), static_cast<int32_t>(frame.size()), &picture) != 0) continue;
      if (picture.width != width[p] || picture.height != height[p]) {
        renders[p]->Open(windows[p], picture.width, picture.height);
        width[p] = picture.width;
        height[p] = picture.height;
      }
      renders[p]->ShowFrame(picture.data, picture.width, picture.height, nullptr, nullptr, nullptr);
    }
  }
  const double cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
  for (void* d : decoders) ZORV_VideoDec_Release(d);
  return cpu;
}

// A bare 40 ms platform timer, re-armed for as long as `running`: how late
// each expiry came, ns.
void BareTimer(const std::atomic<bool>& running, std::vector<int64_t>* lateness) {
  plat::WaitableTimer timer;
  while (running.load()) {
    const int64_t due = plat::clock::Now() + kFrameNs;
    timer.Set(-kFrameNs / 100);
    plat::WaitForSingleObject(timer, plat::kInfinite);
    lateness->push_back(plat::clock::Now() - due);
  }
}

struct PlayersRun {
  double cpuSeconds = 0;
  int64_t dropped = 0;
  std::vector<int64_t> lateness;   // ns, every present after a player's first
  std::vector<int64_t> lag;        // ns, every present after its due time, start + 40 ms * k
  std::vector<int64_t> bareTimer;  // ns
};

// Each player is fed live, one frame ahead: frame k + 1 arrives when frame k
// is due, at its start + 40 ms * k. Like cameras that run on their own
// clocks, the players' starts are spread over one frame time, 2.5 ms apart.
int64_t PlayerStart(int64_t start, int p) { return start + p * kFrameNs / kPlayers; }

void SleepUntil(int64_t ns) {
  const int64_t wait = ns - plat::clock::Now();
  if (wait > 0) plat::Sleep(static_cast<uint32_t>(wait / 1'000'000));
}

PlayersRun Players(const std::vector<Bytes>& frames, const std::vector<plat::HWND>& windows) {
  std::vector<std::unique_ptr<PlayMan>> players;
  for (int p = 0; p < kPlayers; ++p) {
    players.push_back(std::make_unique<PlayMan>());
    players.back()->Open(windows[p]);
  }
  plat::ClearPresentLog();
  PlayersRun run;
  std::atomic<bool> timing{true};
  std::thread bare(BareTimer, std::cref(timing), &run.bareTimer);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const int64_t start = plat::clock::Now();
  for (int k = 0; k < kFrames; ++k) {
    for (int p = 0; p < kPlayers; ++p) {
      SleepUntil(PlayerStart(start, p) + std::max(k - 1, 0) * kFrameNs);  // frames 0 and 1 together
      const Bytes& frame = frames[static_cast<size_t>(k)];
      players[static_cast<size_t>(p)]->InputStream(frame.data(), static_cast<int32_t>(frame.size()), 1, 1);
    }
  }
  plat::Sleep(200);  // the last pictures
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  timing.store(false);
  bare.join();
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  run.cpuSeconds = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime);

  // Presents per window, in order; frame k + 1 arrives, and frame k is due, at its start + 40 ms * k.
  std::vector<std::vector<int64_t>> presents(kPlayers);
  for (const plat::PresentRecord& r : plat::PresentLog()) {
    const auto w = std::find(windows.begin(), windows.end(), r.window);
    if (w != windows.end()) presents[static_cast<size_t>(w - windows.begin())].push_back(r.timeNs);
  }
  for (int p = 0; p < kPlayers; ++p) {
    const std::vector<int64_t>& times = presents[static_cast<size_t>(p)];
    run.dropped += kFrames - static_cast<int64_t>(times.size());
    for (size_t k = 0; k < times.size(); ++k) {
      if (k > 0) run.lateness.push_back(times[k] - times[k - 1] - kFrameNs);
      run.lag.push_back(times[k] - (PlayerStart(start, p) + static_cast<int64_t>(k) * kFrameNs));
    }
  }
  for (auto& player : players) player->Close();
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each round runs the reference, the players and the paced reference in
// turn, so that all three see the machine's load of the moment; the figures
// are the medians over the rounds.
void BM_SixteenLivePlayers(benchmark::State& state) {
  setenv("ZORV_DISPLAY", "headless", 1);
  setenv("ZORV_SOUND", "null", 1);
  plat::ResetDesktop();
  const std::vector<Bytes> frames = Frames();
  const std::vector<plat::HWND> windows = Windows();
  std::map<std::string, std::vector<double>> figures;
  for (auto _ : state) {
    const double reference = BackToBack(frames, windows, false);
    const PlayersRun run = Players(frames, windows);
    const double paced = BackToBack(frames, windows, true);
    figures["players_cpu_s"].push_back(run.cpuSeconds);
    figures["back_to_back_cpu_s"].push_back(reference);
    figures["cpu_ratio"].push_back(run.cpuSeconds / reference);
    figures["cpu_ratio_paced"].push_back(run.cpuSeconds / paced);
    figures["dropped"].push_back(static_cast<double>(run.dropped));
    figures["late_median_ms"].push_back(Percentile(run.lateness, 0.5));
    figures["late_p99_ms"].push_back(Percentile(run.lateness, 0.99));
    figures["timer_median_ms"].push_back(Percentile(run.bareTimer, 0.5));
    figures["timer_p99_ms"].push_back(Percentile(run.bareTimer, 0.99));
    figures["p99_minus_timer_ms"].push_back(Percentile(run.lateness, 0.99) - Percentile(run.bareTimer, 0.99));
    figures["lag_median_ms"].push_back(Percentile(run.lag, 0.5));
    figures["lag_max_ms"].push_back(Percentile(run.lag, 1.0));
  }
  for (const auto& [name, values] : figures) state.counters[name] = Median(values);
  for (plat::HWND w : windows) plat::DestroyWindow(w);
}
BENCHMARK(BM_SixteenLivePlayers)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  EndTimerPeriod();
  return 0;
}
