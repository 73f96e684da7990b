// Reading a one-hour stream file: forward frame reading against plain
// sequential reads of the same file, the open of an unclosed one-hour file
// (the index rebuilt from its blocks) and one SetPosition in the middle.
//
// The recordings are generated once in a temporary folder: 25 frames/s of
// video with a key frame every 2 s and 25 audio frames/s of 160 bytes. The hour
// is at a low rate (6 KB key pictures, 500-byte P pictures: about 20 KB/s, some
// 70 MB), where the cost per frame shows; five minutes at about 2 Mbit/s
// (40 KB and 8 KB pictures) show reading at a usual rate.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "SDK/storekit/reader/file_segment.h"
#include "storekit_reader/support/stream_file_maker.h"
#include "storekit_reader/support/stream_script.h"
#include "zorv_errors.h"

namespace {

using namespace zorv::test;

struct Recording {
  std::string closed, unclosed;
  uint64_t bytes = 0;
  uint64_t frames = 0;
};

const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorv_read_bench_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(ScratchDir()); });
    return tmpl;
  }();
  return dir;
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

// Both reads in one loop, so that the ratio compares like with like.
void BM_ForwardVsPlainRatio(benchmark::State& state) {
  const Recording& r = ByArg(state);
  zorv::reader::FrameBuffer frame;
  std::vector<char> buffer(zorv::reader::SegmentFile::kWindowSize);
  double segmentSeconds = 0, plainSeconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ReadPlain(r.closed, buffer));
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ReadFrames(r.closed, frame));
    const auto t2 = std::chrono::steady_clock::now();
    plainSeconds += std::chrono::duration<double>(t1 - t0).count();
    segmentSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["reader/plain"] = plainSeconds / segmentSeconds;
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

}  // namespace

// Argument 0: the hour at a low rate; 1: five minutes at about 2 Mbit/s.
BENCHMARK(BM_PlainSequentialRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForwardFrameRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForwardVsPlainRatio)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackwardStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenUnclosedHour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetPositionMiddle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenAndFirstSetPositionMiddle)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
