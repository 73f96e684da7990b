// Reading a one-hour stream file: forward frame reading against plain
// sequential reads of the same file, the open of an unclosed one-hour file
// (the index rebuilt from its blocks), one SetPosition in the middle, and the
// open and one seek in a process of their own (nothing warm but the page
// cache) against a process that opens the file and reads its tail and one
// block with plain calls.
//
// The recordings are generated once in a temporary folder: 25 frames/s of
// video with a key frame every 2 s and 25 audio frames/s of 160 bytes. The hour
// is at a low rate (6 KB key pictures, 500-byte P pictures: about 20 KB/s, some
// 70 MB), where the cost per frame shows; five minutes at about 2 Mbit/s
// (40 KB and 8 KB pictures) show reading at a usual rate.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "SDK/storekit/reader/file_segment.h"
#include "storekit_reader/support/stream_file_maker.h"
#include "storekit_reader/turn_timing.h"
#include "storekit_reader/support/stream_script.h"
#include "zorv_errors.h"

namespace {

using namespace zorv::test;

struct Recording {
  std::string closed, unclosed;
  uint64_t bytes = 0;
  uint64_t frames = 0;
};

// The recordings' folder, removed with what it holds when the program ends
// (by the folder object itself, which outlives every use of its name).
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorv_read_bench_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& ScratchDir() {
  static const ScratchFolder folder;
  return folder.path();
}

Recording Generate(const std::string& name, uint32_t seconds, size_t keySize, size_t pictureSize) {
  Recording rec;
  rec.closed = ScratchDir() + "/" + name + ".264";
  rec.unclosed = ScratchDir() + "/" + name + "_unclosed.264";
  StreamFileMaker maker;
  const uint32_t base = 5000000;
  const Bytes key = NoiseBytes(1, keySize), picture = NoiseBytes(2, pictureSize),
              audio = NoiseBytes(3, 160);
  for (uint32_t i = 0; i < seconds * 25; ++i) {
    const uint32_t ts = base + i * 40;
    if (i % 50 == 0) {
      maker.AddFrame(MakeFrame(ZORV_KIND_VIDEO_KEY, ts,
                               {{ZORV_REC_LEAD0, Bytes(12, 0x67)}, {ZORV_REC_LEAD1, Bytes(5, 0x68)},
                                {ZORV_REC_KEY_PICTURE, key}}));
    } else {
      maker.AddFrame(MakeFrame(ZORV_KIND_VIDEO_NONKEY, ts, {{ZORV_REC_PICTURE, picture}}));
    }
    maker.AddFrame(MakeFrame(ZORV_KIND_AUDIO, ts + 20, {{0xC0, audio}}));
    rec.frames += 2;
  }
  WriteFileBytes(rec.unclosed, maker.Unclosed());
  const Bytes closed = maker.Finish();
  WriteFileBytes(rec.closed, closed);
  rec.bytes = closed.size();
  return rec;
}

const Recording& OneHour() {
  static const Recording r = Generate("hour", 3600, 6000, 500);
  return r;
}

const Recording& FiveMinutesAt2Mbit() {
  static const Recording r = Generate("five_minutes", 300, 40000, 8000);
  return r;
}

const Recording& ByArg(const benchmark::State& state) {
  return state.range(0) == 0 ? OneHour() : FiveMinutesAt2Mbit();
}

// The whole file with plain read() calls of the reader's read size; the bytes read.
uint64_t ReadPlain(const std::string& path, std::vector<char>& buffer) {
  const int fd = open(path.c_str(), O_RDONLY);
  uint64_t total = 0;
  ssize_t n;
  while ((n = read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<uint64_t>(n);
  close(fd);
  return total;
}

// Every frame forwards, opened as the reader opens a file; the frames read.
uint64_t ReadFrames(const std::string& path, zorv::reader::FrameBuffer& frame) {
  ZORVFileSegment::BlockBuffer block{};
  ZORVFileSegment seg;
  seg.SetPath(path.c_str());
  if (seg.Open() != ZORV_OK) return 0;
  seg.SetBlockBuffer(&block);
  frame.Reserve(size_t{seg.LargestPayload()} + 1024);
  uint8_t* out = nullptr;
  uint32_t size = 0, ms = 0;
  uint64_t frames = 0;
  while (seg.GetNextFrame(frame, &out, &size, &ms) == ZORV_OK) ++frames;
  return frames;
}

void Rates(benchmark::State& state, const Recording& r) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.bytes));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(r.bytes) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PlainSequentialRead(benchmark::State& state) {
  const Recording& r = ByArg(state);
  std::vector<char> buffer(zorv::reader::SegmentFile::kWindowSize);
  for (auto _ : state) benchmark::DoNotOptimize(ReadPlain(r.closed, buffer));
  Rates(state, r);
}

void BM_ForwardFrameRead(benchmark::State& state) {
  const Recording& r = ByArg(state);
  zorv::reader::FrameBuffer frame;
  for (auto _ : state) {
    if (ReadFrames(r.closed, frame) != r.frames) state.SkipWithError("frames lost");
  }
  Rates(state, r);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(r.frames),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// Both reads in one loop, so that the ratio compares like with like (in the
// thread's CPU time).
void BM_ForwardVsPlainRatio(benchmark::State& state) {
  const Recording& r = ByArg(state);
  zorv::reader::FrameBuffer frame;
  std::vector<char> buffer(zorv::reader::SegmentFile::kWindowSize);
  // The reader's added cost over plain reads of the same bytes.
  zorv::bench::TakeTurns(
      state, r.frames, "reader/plain", [&] { return ReadPlain(r.closed, buffer); },
      [&] { return ReadFrames(r.closed, frame); });
}

void BM_OpenUnclosedHour(benchmark::State& state) {
  const Recording& r = OneHour();
  for (auto _ : state) {
    ZORVFileSegment seg;
    seg.SetPath(r.unclosed.c_str());
    if (seg.Open() != ZORV_OK || seg.BlockCount() < 3599) state.SkipWithError("rebuild failed");
  }
}

void BM_SetPositionMiddle(benchmark::State& state) {
  const Recording& r = OneHour();
  ZORVFileSegment::BlockBuffer block{};
  ZORVFileSegment seg;
  seg.SetPath(r.closed.c_str());
  seg.Open();
  seg.SetBlockBuffer(&block);
  seg.LoadSecondIndex();
  const uint32_t middle = seg.Duration() / 2;
  for (auto _ : state) {
    if (seg.SetPosition(middle) != ZORV_OK) state.SkipWithError("SetPosition failed");
  }
}

void BM_OpenAndFirstSetPositionMiddle(benchmark::State& state) {
  const Recording& r = OneHour();
  ZORVFileSegment::BlockBuffer block{};
  for (auto _ : state) {
    ZORVFileSegment seg;
    seg.SetPath(r.closed.c_str());
    seg.Open();
    seg.SetBlockBuffer(&block);
    if (seg.SetPosition(seg.Duration() / 2) != ZORV_OK) state.SkipWithError("SetPosition failed");
  }
}

// Backward frame by frame from the middle: the time of one shown frame with
// its lead-in frames (a key frame every 50 frames).
void BM_BackwardStep(benchmark::State& state) {
  const Recording& r = ByArg(state);
  ZORVFileSegment::BlockBuffer block{};
  zorv::reader::FrameBuffer frame;
  ZORVFileSegment seg;
  seg.SetPath(r.closed.c_str());
  seg.Open();
  seg.SetBlockBuffer(&block);
  frame.Reserve(size_t{seg.LargestPayload()} + 1024);
  seg.SetPosition(seg.Duration() / 2);
  seg.SetReadOrder(0);
  uint8_t* out = nullptr;
  uint32_t size = 0, ms = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    int rc;
    while ((rc = seg.GetNextFrame(frame, &out, &size, &ms)) == ZORV_ERR_LEAD_IN) ++frames;
    if (rc != ZORV_OK) {
      state.PauseTiming();
      seg.SetPosition(seg.Duration() / 2);
      state.ResumeTiming();
    }
    ++frames;
  }
  state.counters["frames/step"] =
      static_cast<double>(frames) / static_cast<double>(state.iterations());
}

// ---- Open and one seek in a fresh process -------------------------------------

using Clock = std::chrono::steady_clock;

// In the child: opens the file as the reader does and seeks to its middle;
// prints the nanoseconds it took.
int OpenAndSeekChild(const char* path) {
  const auto t0 = Clock::now();
  ZORVFileSegment::BlockBuffer block{};
  ZORVFileSegment seg;
  seg.SetPath(path);
  if (seg.Open() != ZORV_OK) return 2;
  seg.SetBlockBuffer(&block);
  if (seg.SetPosition(seg.Duration() / 2) != ZORV_OK) return 3;
  const auto t1 = Clock::now();
  std::printf("%lld\n", static_cast<long long>((t1 - t0).count()));
  return 0;
}

// The reference child: opens the file, takes its size and reads its last 88
// bytes and one 4 KB block in the middle with plain calls.
int PlainOpenAndReadChild(const char* path) {
  const auto t0 = Clock::now();
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return 2;
  char tail[88];
  static char block[4096];
  if (pread(fd, tail, sizeof tail, st.st_size - 88) != 88) return 3;
  if (pread(fd, block, sizeof block, st.st_size / 2) != sizeof block) return 4;
  close(fd);
  const auto t1 = Clock::now();
  std::printf("%lld\n", static_cast<long long>((t1 - t0).count()));
  return 0;
}

// Runs this program as a child in the given mode; the nanoseconds it reports.
double RunChild(const char* mode, const std::string& path) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string self = "/proc/self/exe";
  std::vector<char*> argv{self.data(), const_cast<char*>(mode), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char text[64] = {};
  const ssize_t got = spawned == 0 ? read(out[0], text, sizeof text - 1) : -1;
  close(out[0]);
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::strtod(text, nullptr);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Both children in turn, so that the machine's drift touches both alike.
void BM_OpenAndSeekInAFreshProcess(benchmark::State& state) {
  const Recording& r = ByArg(state);
  std::vector<double> reader, plain;
  for (auto _ : state) {
    const double a = RunChild("--open-and-seek", r.closed);
    const double b = RunChild("--plain-open-and-read", r.closed);
    if (a < 0 || b < 0) {
      state.SkipWithError("a child failed");
      break;
    }
    reader.push_back(a);
    plain.push_back(b);
  }
  state.counters["reader_us"] = Median(reader) / 1000;
  state.counters["plain_us"] = Median(plain) / 1000;
  state.counters["reader/plain"] = Median(reader) / std::max(Median(plain), 1.0);
}

}  // namespace

// Argument 0: the hour at a low rate; 1: five minutes at about 2 Mbit/s.
BENCHMARK(BM_PlainSequentialRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForwardFrameRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForwardVsPlainRatio)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackwardStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenUnclosedHour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetPositionMiddle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenAndFirstSetPositionMiddle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenAndSeekInAFreshProcess)->Arg(0)->Arg(1)->Iterations(41)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--open-and-seek") == 0) return OpenAndSeekChild(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--plain-open-and-read") == 0) return PlainOpenAndReadChild(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
