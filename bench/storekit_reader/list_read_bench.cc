// Reading a list of three stream files through ZORV_Read_GetNextFrame (the
// library's list reader, each call under its lock) against each file read by
// a ZORVFileSegment alone, opened as the reader opens it, in the same loop.
//
// The files are generated once in a temporary folder: 25 frames/s of video
// with a key frame every 2 s and 25 audio frames/s of 160 bytes; five minutes
// each at a low rate (6 KB key pictures, 500-byte P pictures), where the cost
// per frame shows, and 100 s each at about 2 Mbit/s (40 KB and 8 KB).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "SDK/storekit/reader/file_segment.h"
#include "ZORV_StoreKit.h"
#include "storekit_reader/support/stream_file_maker.h"
#include "storekit_reader/turn_timing.h"
#include "storekit_reader/support/stream_script.h"
#include "zorv_errors.h"

namespace {

using namespace zorv::test;

struct Rate {
  const char* name;
  uint32_t seconds;
  size_t keyBytes, pictureBytes;
};
constexpr Rate kRates[] = {{"low", 300, 6000, 500}, {"2mbit", 100, 40000, 8000}};

struct List {
  std::vector<std::string> paths;
  uint64_t frames = 0;
};

const std::string& Folder() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorv_list_bench_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return tmpl;
  }();
  return dir;
}

// One file of the list: frames from `base` on, 40 ms apart, audio between.
uint64_t WriteFile(const std::string& path, const Rate& r, uint32_t base) {
  StreamFileMaker maker;
  const Bytes key = NoiseBytes(base, r.keyBytes), picture = NoiseBytes(base + 1, r.pictureBytes);
  const Bytes sps(12, 0x67), pps(5, 0x68), audio = NoiseBytes(base + 2, 160);
  uint64_t frames = 0;
  for (uint32_t i = 0; i < r.seconds * 25; ++i, frames += 2) {
    const uint32_t ts = base + 40 * i;
    maker.AddFrame(i % 50 == 0 ? MakeFrame(ZORV_KIND_VIDEO_KEY, ts,
                                           {{ZORV_REC_LEAD0, sps}, {ZORV_REC_LEAD1, pps}, {ZORV_REC_KEY_PICTURE, key}})
                               : MakeFrame(ZORV_KIND_VIDEO_NONKEY, ts, {{ZORV_REC_PICTURE, picture}}));
    maker.AddFrame(MakeFrame(ZORV_KIND_AUDIO, ts + 20, {{0xC0, audio}}));
  }
  WriteFileBytes(path, maker.Finish());
  return frames;
}

const List& ListOf(int rate) {
  static List lists[std::size(kRates)];
  List& l = lists[rate];
  if (l.paths.empty()) {
    for (uint32_t k = 0; k < 3; ++k) {
      l.paths.push_back(Folder() + "/" + kRates[rate].name + std::to_string(k) + ".264");
      l.frames += WriteFile(l.paths.back(), kRates[rate], 1000000 + k * 1000000);
    }
  }
  return l;
}

// The whole list through the exports; the frames read.
uint64_t ReadThroughExports(void* reader, const List& l) {
  std::vector<const char*> paths;
  for (const std::string& p : l.paths) paths.push_back(p.c_str());
  if (ZORV_Read_OpenFile(reader, paths.data(), static_cast<int32_t>(paths.size()), nullptr) != ZORV_OK) return 0;
  uint8_t* frame = nullptr;
  uint32_t size = 0, ms = 0;
  uint64_t frames = 0;
  while (ZORV_Read_GetNextFrame(reader, &frame, &size, &ms) == ZORV_OK) ++frames;
  return frames;
}

// Each file by a segment alone, with one block and one frame buffer.
uint64_t ReadBySegments(const List& l, zorv::reader::FrameBuffer& frame) {
  ZORVFileSegment::BlockBuffer block{};
  uint64_t frames = 0;
  for (const std::string& path : l.paths) {
    ZORVFileSegment seg;
    seg.SetPath(path.c_str());
    if (seg.Open() != ZORV_OK) return 0;
    seg.SetBlockBuffer(&block);
    frame.Reserve(size_t{seg.LargestPayload()} + 1024);
    uint8_t* out = nullptr;
    uint32_t size = 0, ms = 0;
    while (seg.GetNextFrame(frame, &out, &size, &ms) == ZORV_OK) ++frames;
  }
  return frames;
}

void BM_ListThroughExports(benchmark::State& state) {
  const List& l = ListOf(static_cast<int>(state.range(0)));
  void* reader = nullptr;
  ZORV_Read_InitReader(&reader, 0);
  for (auto _ : state) {
    if (ReadThroughExports(reader, l) != l.frames) state.SkipWithError("frames lost");
  }
  ZORV_Read_ReleaseReader(reader);
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(l.frames), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SegmentsAlone(benchmark::State& state) {
  const List& l = ListOf(static_cast<int>(state.range(0)));
  zorv::reader::FrameBuffer frame;
  for (auto _ : state) {
    if (ReadBySegments(l, frame) != l.frames) state.SkipWithError("frames lost");
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(l.frames), benchmark::Counter::kIsIterationInvariantRate);
}

// Both in one loop, taking turns, so that the ratio compares like with like
// (in the thread's CPU time).
void BM_ListVsSegmentsRatio(benchmark::State& state) {
  const List& l = ListOf(static_cast<int>(state.range(0)));
  void* reader = nullptr;
  ZORV_Read_InitReader(&reader, 0);
  zorv::reader::FrameBuffer frame;
  // What the list and its exports add to the segments alone.
  zorv::bench::TakeTurns(
      state, l.frames, "list/segments", [&] { return ReadBySegments(l, frame); },
      [&] { return ReadThroughExports(reader, l); });
  ZORV_Read_ReleaseReader(reader);
}

}  // namespace

// Argument 0: five minutes a file at a low rate; 1: 100 s a file at about 2 Mbit/s.
BENCHMARK(BM_SegmentsAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListThroughExports)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListVsSegmentsRatio)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
