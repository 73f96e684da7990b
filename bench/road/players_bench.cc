// 16 players of recorded D1 channels at 25 fps on the real clock, against
// decoding the same frames back to back. The recording: the committed 704x576
// stream looped to 10 s, recorded with ZORV_Record_*; each player opens it
// with its own reader into a 704x576 window of the headless display, with the
// null sound device, and plays it for 8 s. Reported: the process's CPU as a
// share of one core (goal: under one core for 16 players), dropped pictures
// (steps of more than one picture in the time stamps shown; goal 0), the
// present lateness (each picture's draw time
// against its player's first picture plus 40 ms a picture: median and 99th
// percentile), and the ratio of the players' CPU to the CPU of decoding the
// same number of pictures back to back with ZORV_VideoDec_*, in the same run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ZORV_MediaKit.h"
#include "ZORV_StoreKit.h"
#include "ZORV_ViewKit.h"
#include "platform/display/window.h"
#include "platform/win32/waitable.h"
#include "support/h264_fixture.h"
#include "zorv_le.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPlayers = 16;
constexpr int kPlaySeconds = 8;

double ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::vector<std::vector<uint8_t>> LoopedFrames(const zorv::test::H264Fixture& d1, int pictures) {
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < pictures; ++i) {
    std::vector<uint8_t> f = d1.frames[static_cast<size_t>(i) % d1.frames.size()];
    zorv::StoreLE32(f.data() + 12, static_cast<uint32_t>(40 * i));
    frames.push_back(std::move(f));
  }
  return frames;
}

bool Record(const std::string& path, const std::vector<std::vector<uint8_t>>& frames) {
  void* writer = nullptr;
  if (ZORV_Record_Init(&writer, 1) != 0) return false;
  int rc = ZORV_Record_OpenFile(writer, path.c_str(), 0);
  for (size_t i = 0; rc == 0 && i < frames.size(); ++i) {
    rc = ZORV_Record_AddStream(writer, frames[i].data(), static_cast<uint32_t>(frames[i].size()), 0);
  }
  const int closed = ZORV_Record_CloseFile(writer);
  ZORV_Record_Release(writer);
  return rc == 0 && closed == 0;
}

// When each player drew each picture, and the picture's time stamp.
std::mutex g_lock;
std::array<void*, kPlayers> g_players{};
std::array<std::vector<Clock::time_point>, kPlayers> g_drawn;
std::array<std::vector<uint32_t>, kPlayers> g_stamps;

void OnDraw(ZORV_HDC, int32_t, int32_t, uint32_t player, uint32_t) {
  const Clock::time_point now = Clock::now();
  if (player >= kPlayers) return;
  uint32_t ts = 0;
  ZORV_Play_GetPlayTimeStamp(g_players[player], &ts);
  std::lock_guard<std::mutex> guard(g_lock);
  g_drawn[player].push_back(now);
  g_stamps[player].push_back(ts);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// CPU seconds of decoding n pictures of the frames back to back.
double DecodeCpu(const std::vector<std::vector<uint8_t>>& frames, size_t n) {
  void* decoder = nullptr;
  ZORV_VideoDec_Init(&decoder);
  const double cpu0 = ProcessCpu();
  for (size_t i = 0; i < n; ++i) {
    const std::vector<uint8_t>& f = frames[i % frames.size()];
    ZORV_VIDEO_PICTURE p{};
    ZORV_VideoDec_Decode(decoder, f.data(), static_cast<int32_t>(f.size()), &p);
  }
  const double cpu = ProcessCpu() - cpu0;
  ZORV_VideoDec_Release(decoder);
  return cpu;
}

void BM_SixteenPlayersOfD1(benchmark::State& state) {
  setenv("ZORV_DISPLAY", "headless", 1);
  setenv("ZORV_SOUND", "null", 1);
  const zorv::test::H264Fixture d1 = zorv::test::LoadH264Fixture("d1");
  const std::vector<std::vector<uint8_t>> frames = LoopedFrames(d1, 260);
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zorv-players-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "d1.264").string();
  if (!Record(path, frames)) state.SkipWithError("recording failed");
  for (auto _ : state) {
    for (auto& d : g_drawn) d.clear();
    for (auto& t : g_stamps) t.clear();
    std::vector<plat::HWND> windows;
    std::vector<void*> players;
    for (int i = 0; i < kPlayers; ++i) {
      windows.push_back(plat::CreateWindowA("player", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0, 704, 576));
      void* p = nullptr;
      ZORV_Play_InitPlayer(windows.back(), &p);
      g_players[static_cast<size_t>(i)] = p;
      ZORV_Play_RegOnDrawCallBack(p, OnDraw, static_cast<uint32_t>(i), 0);
      const char* paths[] = {path.c_str()};
      uint32_t duration = 0;
      ZORV_Play_OpenFile(p, paths, 1, &duration, 0);
      players.push_back(p);
    }
    const double cpu0 = ProcessCpu();
    const Clock::time_point wall0 = Clock::now();
    for (void* p : players) ZORV_Play_Play(p);
    plat::Sleep(kPlaySeconds * 1000);
    const double cpu = ProcessCpu() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    for (void* p : players) ZORV_Play_RegOnDrawCallBack(p, nullptr, 0, 0);
    for (void* p : players) ZORV_Play_ReleasePlayer(p);
    for (plat::HWND w : windows) plat::DestroyWindow(w);

    std::vector<double> lateMs;
    size_t shown = 0, dropped = 0;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      for (size_t i = 0; i < kPlayers; ++i) {
        const std::vector<Clock::time_point>& drawn = g_drawn[i];
        const std::vector<uint32_t>& stamps = g_stamps[i];
        shown += drawn.size();
        // A picture skipped shows as a step of more than 40 ms in the stamps.
        for (size_t k = 1; k < stamps.size(); ++k) {
          if (stamps[k] > stamps[k - 1] + 40) dropped += (stamps[k] - stamps[k - 1]) / 40 - 1;
        }
        for (size_t k = 0; k < drawn.size(); ++k) {
          const double ideal = 40.0 * static_cast<double>(k);
          const double actual = std::chrono::duration<double, std::milli>(drawn[k] - drawn[0]).count();
          lateMs.push_back(std::max(0.0, actual - ideal));
        }
      }
    }
    const double decodeCpu = DecodeCpu(frames, shown);
    state.counters["players_core_percent"] = 100 * cpu / wall;
    state.counters["pictures_shown"] = static_cast<double>(shown);
    state.counters["dropped_pictures"] = static_cast<double>(dropped);
    state.counters["lateness_p50_ms"] = Percentile(lateMs, 0.5);
    state.counters["lateness_p99_ms"] = Percentile(lateMs, 0.99);
    state.counters["decode_alone_core_percent"] = 100 * decodeCpu / wall;
    state.counters["players_to_decode_ratio"] = cpu / decodeCpu;
  }
  std::filesystem::remove_all(folder);
}

BENCHMARK(BM_SixteenPlayersOfD1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
