// Recording throughput and CPU time per recorded MB of 16 simultaneous
// writers against plain sequential writes of the same bytes in the same run,
// and the caller's cost of one AddStream.
//
// Each writer records 25 fps video (a 40 KB key frame each second, 12 KB
// pictures between) with audio; its producer keeps at most 2 MB ahead of what
// the writer has written, so that no frame is dropped from the live ring.
// Also reported: the writers' writev calls per file per second of stream.
// The reference writes the bytes of each recorded file, read back into memory
// beforehand, with plain write() calls of picture-sized pieces, from 16
// threads, to 16 files. CPU time is the process's user + system time over
// each phase (the producers' copies into the live rings included).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ZORV_StoreKit.h"
#include "support/frames.h"
#include "write_calls.h"

namespace {

using zorv::test::Bytes;
using zorv::test::MakeFrame;
using Clock = std::chrono::steady_clock;

constexpr int kWriters = 16;
constexpr int kSecondsPerWriter = 60;
constexpr uint64_t kMaxAhead = 2 << 20;  // of the 3 MB live ring

std::vector<Bytes> OneSecond(uint32_t second) {
  std::vector<Bytes> frames;
  for (uint32_t i = 0; i < 25; ++i) {
    const uint32_t ts = second * 1000 + i * 40;
    if (i == 0) {
      frames.push_back(MakeFrame(ZORV_KIND_VIDEO_KEY, ts,
                                 {{0xA0, Bytes(12, 0x67)}, {0xA1, Bytes(4, 0x68)}, {0xB1, Bytes(40000, 0x65)}}));
    } else {
      frames.push_back(MakeFrame(ZORV_KIND_VIDEO_NONKEY, ts, {{0xB5, Bytes(12000, 0x41)}}));
    }
    if (i % 2 == 0) frames.push_back(MakeFrame(ZORV_KIND_AUDIO, ts + 1, {{0xC1, Bytes(645, 0x55)}}));
  }
  return frames;
}

std::filesystem::path BenchDir() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zorv_storekit_bench";
  std::filesystem::create_directories(dir);
  return dir;
}

std::string PathOf(const char* kind, int i) {
  return (BenchDir() / (std::string(kind) + std::to_string(i))).string();
}

// Records kSecondsPerWriter seconds with a writer made beforehand (its rings
// are set up outside the time measured); returns the file's size.
uint64_t Record(void* w, int index, const std::vector<Bytes>& second) {
  const std::string path = PathOf("rec", index);
  ZORV_Record_OpenFile(w, path.c_str(), 0);
  uint64_t added = 0;
  uint64_t checkedAhead = kMaxAhead;
  std::vector<Bytes> frames = second;  // this writer's own, time stamps moved on in place
  for (int s = 0; s < kSecondsPerWriter; ++s) {
    for (size_t k = 0; k < frames.size(); ++k) {
      Bytes& frame = frames[k];
      zorv::StoreLE32(frame.data() + 12, zorv::LoadLE32(second[k].data() + 12) + s * 1000);
      // GetFileSize waits for the frame being written, so look only now and then.
      while (added >= checkedAhead) {
        uint32_t written = 0;
        ZORV_Record_GetFileSize(w, &written);
        checkedAhead = written + kMaxAhead;
        if (added < checkedAhead) break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      ZORV_Record_AddStream(w, frame.data(), static_cast<uint32_t>(frame.size()), 0);
      added += frame.size();
    }
  }
  ZORV_Record_CloseFile(w);
  return std::filesystem::file_size(path);
}

// The reference: the bytes of one recorded file, already in memory, written
// with plain write() calls of picture-sized pieces.
void PlainWrite(int index, const std::vector<char>& bytes) {
  const std::string path = PathOf("plain", index);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  constexpr size_t kPiece = 12000;
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, std::min(kPiece, bytes.size() - done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// The process's user + system time so far, in seconds.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::vector<char> ReadBack(const std::string& path) {
  std::vector<char> bytes(std::filesystem::file_size(path));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
  std::fclose(f);
  return bytes;
}

struct Phase {
  double wallSeconds = 0;
  double cpuSeconds = 0;
};

template <class Work>
Phase RunThreads(Work work) {
  const double cpu = ProcessCpuSeconds();
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) threads.emplace_back(work, i);
  for (std::thread& t : threads) t.join();
  return {std::chrono::duration<double>(Clock::now() - start).count(), ProcessCpuSeconds() - cpu};
}

void BM_SixteenWritersVsPlainWrites(benchmark::State& state) {
  const std::vector<Bytes> second = OneSecond(0);
  uint64_t payloadBytes = 0;  // of one recording: all that must reach its file
  for (const Bytes& f : second) {
    zorv::WalkRecords(f.data(), f.size(), [&](const zorv::NalRecord& r) {
      payloadBytes += uint64_t{r.length} * kSecondsPerWriter;
      return true;
    });
  }
  Phase record, plain;
  uint64_t totalBytes = 0;
  std::vector<void*> writers(kWriters);
  for (void*& w : writers) ZORV_Record_Init(&w, 1);
  std::vector<std::vector<char>> recorded;  // the recordings' bytes: the same every time
  bool recordFirst = true;
  // Each phase's files go as soon as it ends, so that neither phase pays for
  // writing back the other's; the order of the phases alternates.
  uint64_t writeCalls = 0, recordings = 0;
  const auto recordPhase = [&] {
    std::atomic<uint64_t> bytes{0};
    const uint64_t calls = zorv::bench::ProcessWriteCalls();
    const Phase r = RunThreads([&](int i) { bytes += Record(writers[i], i, second); });
    writeCalls += zorv::bench::ProcessWriteCalls() - calls;
    recordings += kWriters;
    if (recorded.empty()) {
      for (int i = 0; i < kWriters; ++i) recorded.push_back(ReadBack(PathOf("rec", i)));
    }
    std::filesystem::remove_all(BenchDir());
    record.wallSeconds += r.wallSeconds;
    record.cpuSeconds += r.cpuSeconds;
    totalBytes += bytes;
    return bytes / kWriters >= payloadBytes;
  };
  const auto plainPhase = [&] {
    const Phase p = RunThreads([&](int i) { PlainWrite(i, recorded[i]); });
    std::filesystem::remove_all(BenchDir());
    plain.wallSeconds += p.wallSeconds;
    plain.cpuSeconds += p.cpuSeconds;
  };
  for (auto _ : state) {
    bool whole = true;
    if (recordFirst || recorded.empty()) {
      whole = recordPhase();
      plainPhase();
    } else {
      plainPhase();
      whole = recordPhase();
    }
    recordFirst = !recordFirst;
    if (!whole) {
      state.SkipWithError("frames were dropped: the recordings are short");
      break;
    }
  }
  for (void* w : writers) ZORV_Record_Release(w);
  const double mb = static_cast<double>(totalBytes) / 1e6;
  state.counters["record_MBps"] = mb / record.wallSeconds;
  state.counters["plain_MBps"] = mb / plain.wallSeconds;
  state.counters["ratio"] = plain.wallSeconds / record.wallSeconds;
  state.counters["record_cpu_ms_per_MB"] = record.cpuSeconds * 1e3 / mb;
  state.counters["plain_cpu_ms_per_MB"] = plain.cpuSeconds * 1e3 / mb;
  state.counters["cpu_record/plain"] = record.cpuSeconds / plain.cpuSeconds;
  state.counters["writev_per_file_per_s"] =
      static_cast<double>(writeCalls) / static_cast<double>(recordings * kSecondsPerWriter);
}
BENCHMARK(BM_SixteenWritersVsPlainWrites)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The caller's cost of one AddStream of a 12 KB picture while recording (to
// /dev/null, so that the disk is not measured), with a memcpy of the same
// frame as the reference. Calls go in runs of 100 (1.2 MB, well within the
// live ring); between runs, untimed, the writer catches up to the last second
// closed (the frames after it wait for the next), so that every frame is
// really stored rather than dropped by an overrun.
void BM_AddStream(benchmark::State& state) {
  void* w = nullptr;
  ZORV_Record_Init(&w, 1);
  ZORV_Record_OpenFile(w, "/dev/null", 0);
  Bytes frame = MakeFrame(ZORV_KIND_VIDEO_NONKEY, 40, {{0xB5, Bytes(12000, 2)}});
  const Bytes key = MakeFrame(ZORV_KIND_VIDEO_KEY, 0, {{0xB1, Bytes(40000, 1)}});
  ZORV_Record_AddStream(w, key.data(), static_cast<uint32_t>(key.size()), 0);
  constexpr int kRun = 100;
  uint32_t ts = 40;
  uint64_t added = 40000;  // payload bytes handed over to this file
  double totalSeconds = 0;
  for (auto _ : state) {
    if (added > (1u << 30)) {  // well before a file's 4 GiB
      ZORV_Record_CloseFile(w);
      ZORV_Record_OpenFile(w, "/dev/null", 0);
      ZORV_Record_AddStream(w, key.data(), static_cast<uint32_t>(key.size()), 0);
      added = 40000;
    }
    const auto start = Clock::now();
    for (int i = 0; i < kRun; ++i) {
      zorv::StoreLE32(frame.data() + 12, ts += 40);
      benchmark::DoNotOptimize(ZORV_Record_AddStream(w, frame.data(), static_cast<uint32_t>(frame.size()), 0));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    totalSeconds += seconds;
    added += kRun * 12000;
    constexpr uint64_t kSecondOfFrames = 25 * 12000;
    for (uint32_t written = 0; ZORV_Record_GetFileSize(w, &written) == 0 && written + kSecondOfFrames < added;) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  ZORV_Record_CloseFile(w);
  ZORV_Record_Release(w);
  state.counters["ns_per_AddStream"] = totalSeconds * 1e9 / (static_cast<double>(state.iterations()) * kRun);
}
BENCHMARK(BM_AddStream)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MemcpyFrame(benchmark::State& state) {
  const Bytes frame(12028, 2);
  Bytes dest(frame.size());
  for (auto _ : state) {
    std::memcpy(dest.data(), frame.data(), frame.size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyFrame);

}  // namespace

BENCHMARK_MAIN();
