// Push plus pop through the video ring of 704x576 frames (about 60 KB per key
// frame, 8 KB per non-key frame), against memcpy of the same bytes into a
// buffer of the ring's size and out into an output buffer, timed in the same
// run. ratio = ring MB/s / memcpy MB/s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "frame_cache.h"
#include "viewkit_cache/cache_frames.h"
#include "zorv_frame.h"

namespace {

enum class Mix { kKey, kNonKey, kGroup };

struct Frame {
  std::vector<uint8_t> bytes;
  uint16_t kind;
};

// 50 frames: key frames of 55-65 KB, non-key frames of 6-10 KB; a group is one
// key frame and 24 non-key frames, as a 25 fps stream with a 1 s key interval.
std::vector<Frame> MakeFrames(Mix mix) {
  std::mt19937 rng(704576);
  std::vector<Frame> frames;
  for (uint32_t i = 0; i < 50; ++i) {
    const bool key = mix == Mix::kKey || (mix == Mix::kGroup && i % 25 == 0);
    const uint16_t kind = key || i == 0 ? ZORV_KIND_VIDEO_KEY : ZORV_KIND_VIDEO_NONKEY;
    const size_t length = kind == ZORV_KIND_VIDEO_KEY
                              ? std::uniform_int_distribution<size_t>(55000, 65000)(rng)
                              : std::uniform_int_distribution<size_t>(6000, 10000)(rng);
    frames.push_back({zorv::test::MakeCacheFrame(length, kind, i * 40, i), kind});
  }
  return frames;
}

// The bare copies a ring makes: in at the next offset of a ring-sized buffer
// (from the front when the end has no room), out into an output buffer.
double MemcpyMBps(const std::vector<Frame>& frames, int64_t count) {
  std::vector<uint8_t> ring(FrameCache::kVideoCapacity + 100);
  std::vector<uint8_t> out(70000);
  size_t offset = 0;
  const auto start = std::chrono::steady_clock::now();
  double bytes = 0;
  for (int64_t i = 0; i < count; ++i) {
    const std::vector<uint8_t>& f = frames[i % frames.size()].bytes;
    if (FrameCache::kVideoCapacity - offset < f.size()) offset = 0;
    std::memcpy(ring.data() + offset, f.data(), f.size());
    std::memcpy(out.data(), ring.data() + offset, f.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    offset += f.size();
    bytes += static_cast<double>(f.size());
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return bytes / 1e6 / took.count();
}

void BM_VideoRingPushPop(benchmark::State& state, Mix mix) {
  const std::vector<Frame> frames = MakeFrames(mix);
  FrameCache cache;
  if (!cache.AllocVideo()) {
    state.SkipWithError("no video ring");
    return;
  }
  // A few frames queued ahead of the player, as in live play.
  size_t next = 0;
  for (; next < 4; ++next) {
    cache.PushVideo(frames[next].bytes.data(), static_cast<int32_t>(frames[next].bytes.size()),
                    frames[next].kind, 1, 1);
  }
  double bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const Frame& f = frames[next++ % frames.size()];
    cache.PushVideo(f.bytes.data(), static_cast<int32_t>(f.bytes.size()), f.kind, 1, 1);
    PlayFrame out;
    if (!cache.PopVideo(&out)) {
      state.SkipWithError("ring ran dry");
      return;
    }
    benchmark::DoNotOptimize(out.data);
    bytes += out.length;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const double ringMBps = bytes / 1e6 / took.count();
  const double memcpyMBps = MemcpyMBps(frames, state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["ring_MBps"] = ringMBps;
  state.counters["memcpy_MBps"] = memcpyMBps;
  state.counters["ratio"] = ringMBps / memcpyMBps;
}

BENCHMARK_CAPTURE(BM_VideoRingPushPop, key_frames, Mix::kKey);
BENCHMARK_CAPTURE(BM_VideoRingPushPop, non_key_frames, Mix::kNonKey);
BENCHMARK_CAPTURE(BM_VideoRingPushPop, group_of_25, Mix::kGroup);

}  // namespace

BENCHMARK_MAIN();
