// Frames per second read from a recorder disk, against ZORV_VideoDec_Decode of
// the same frames in the same run: reading must never limit playback (goal:
// ratio at least 1). The recording read is record 1000 of a data file of 1000
// records (every read locates it again through all of them): 20 GOPs of the
// 704x576 fixture with a G.711 frame after each picture. Log lines go to
// /dev/null with one write each, as unbuffered standard error would.
//   BM_ForwardRatio:     the whole recording forwards, then its pictures decoded.
//   BM_ReverseStepRatio: 50 steps back (lead-ins and the frame shown), then the
//                        same frames decoded, as a player decodes them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "SDK/storekit/recdisk/disk_log.h"
#include "SDK/storekit/recdisk/read_dev_file.h"
#include "ZORV_MediaKit.h"
#include "ZORV_StoreKit.h"
#include "fixtures/recdisk/disk_content.h"

namespace {

using zorv::diskfixture::Bytes;
using Clock = std::chrono::steady_clock;

struct Disk {
  std::string root;
  std::string name;
  ZORV_ReadFile* reader = nullptr;
  int devNull = -1;
  zorv::recdisk::LogSink sink{};
};

Disk& TheDisk() {
  static Disk disk = [] {
    Disk d;
    const char* tmp = std::getenv("TMPDIR");
    d.root = std::string(tmp != nullptr ? tmp : "/tmp") + "/zorv_recdisk_bench_" + std::to_string(getpid()) + "/";
    std::filesystem::create_directories(d.root);
    zorv::diskfixture::DiskSpec spec;
    spec.recordsPerFile = 1000;
    spec.dataFiles = 2;
    spec.gopBlockKiB = 16;
    zorv::diskfixture::DataFileSpec file;
    zorv::diskfixture::G711Tone audio;
    for (int j = 0; j < 999; ++j) {  // short recordings, each a run of its own
      zorv::diskfixture::RunSpec run;
      run.runId = static_cast<uint8_t>(1 + j % 2);
      zorv::diskfixture::SliceSpec s;
      s.hour = static_cast<uint8_t>(j / 60);
      s.minute = static_cast<uint8_t>(j % 60);
      zorv::diskfixture::ContentOptions o;
      o.gops = 1;
      s.gops = zorv::diskfixture::MakeGops(zorv::diskfixture::FixtureGops("qcif"), o);
      run.slices = {s};
      file.runs.push_back(run);
    }
    zorv::diskfixture::RunSpec run;
    run.runId = 3;
    zorv::diskfixture::SliceSpec s;
    s.hour = 20;
    s.gops = zorv::diskfixture::PicturesWithAudio("d1", 20, zorv::diskfixture::DayMs(20, 0, 0), &audio);
    run.slices = {s};
    file.runs.push_back(run);
    spec.files = {file};
    const zorv::diskfixture::DiskImage image = zorv::diskfixture::WriteDiskImage(spec, d.root);
    d.name = image.recordings.back().name;
    d.devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    d.sink = zorv::recdisk::LogSink{[](zorv::recdisk::LogTo, const char* line, void* fd) {
                                      (void)!::write(*static_cast<int*>(fd), line, std::strlen(line));
                                    },
                                    &d.devNull};
    zorv::recdisk::SetLogSink(&d.sink);
    ZORV_SearchDevFile_SetDir(d.root.c_str());
    ZORV_SEARCH_COND c{};
    c.channel = 0xFF;
    c.end = ZORV_SEARCH_TIME{2099, 12, 31, 23, 59, 59, 0};
    ZORV_SEARCH_RESULT* entries = nullptr;
    int32_t size = 0;
    if (ZORV_SearchDevFile_Search(&c, &entries, &size) != 0) std::abort();
    d.reader = CreateDevFileReader();
    return d;
  }();
  return disk;
}

void Open(Disk& d) {
  const char* names[] = {d.name.c_str()};
  ZORV_FILE_INFO info{};
  if (d.reader->OpenFile(names, 1, &info) != 0) std::abort();
}

// Reads the recording forwards to its end; the video frames.
std::vector<Bytes> ReadForwards(Disk& d) {
  std::vector<Bytes> video;
  for (;;) {
    uint8_t* frame = nullptr;
    uint32_t size = 0, ms = 0;
    if (d.reader->GetNextFrame(&frame, &size, &ms) != 0) return video;
    if (zorv::LoadLE16(frame + 4) != ZORV_KIND_AUDIO) video.emplace_back(frame, frame + size);
  }
}

double DecodeSeconds(const std::vector<Bytes>& frames) {
  void* decoder = nullptr;
  ZORV_VideoDec_Init(&decoder);
  const auto t0 = Clock::now();
  for (const Bytes& f : frames) {
    ZORV_VIDEO_PICTURE picture{};
    ZORV_VideoDec_Decode(decoder, f.data(), static_cast<int32_t>(f.size()), &picture);
    benchmark::DoNotOptimize(picture.data);
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  ZORV_VideoDec_Release(decoder);
  return s;
}

void BM_ForwardRatio(benchmark::State& state) {
  Disk& d = TheDisk();
  double readSeconds = 0, decodeSeconds = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    Open(d);
    const auto t0 = Clock::now();
    const std::vector<Bytes> video = ReadForwards(d);
    readSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    decodeSeconds += DecodeSeconds(video);
    frames += static_cast<int64_t>(video.size());
  }
  state.counters["read_fps"] = static_cast<double>(frames) / readSeconds;
  state.counters["decode_fps"] = static_cast<double>(frames) / decodeSeconds;
  state.counters["ratio"] = decodeSeconds / readSeconds;
}
BENCHMARK(BM_ForwardRatio)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ReverseStepRatio(benchmark::State& state) {
  Disk& d = TheDisk();
  double readSeconds = 0, decodeSeconds = 0;
  int64_t shown = 0;
  for (auto _ : state) {
    Open(d);
    ReadForwards(d);
    d.reader->SetReadOrder(0);
    std::vector<Bytes> decoded;  // what a player decodes: lead-ins and the frames shown
    double read = 0;
    for (int step = 0; step < 50;) {
      uint8_t* frame = nullptr;
      uint32_t size = 0, ms = 0;
      const auto t0 = Clock::now();
      const int r = d.reader->GetNextFrame(&frame, &size, &ms);
      read += std::chrono::duration<double>(Clock::now() - t0).count();
      if (r != 0 && r != ZORV_ERR_LEAD_IN) std::abort();
      const bool audio = zorv::LoadLE16(frame + 4) == ZORV_KIND_AUDIO;
      if (!audio) decoded.emplace_back(frame, frame + size);
      if (r == 0 && !audio) ++step;
    }
    readSeconds += read;
    decodeSeconds += DecodeSeconds(decoded);
    shown += 50;
  }
  state.counters["read_steps/s"] = static_cast<double>(shown) / readSeconds;
  state.counters["decode_steps/s"] = static_cast<double>(shown) / decodeSeconds;
  state.counters["ratio"] = decodeSeconds / readSeconds;
}
BENCHMARK(BM_ReverseStepRatio)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(TheDisk().root);
  return 0;
}
