// One pushing and one popping thread on each of the three rings at once, while
// a third party reads the counts and marks the queued frames. Every popped frame
// must be whole, in order, and (video) every gap must end at a key frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cache_frames.h"
#include "frame_cache.h"
#include "zorv_errors.h"
#include "zorv_frame.h"

namespace {

using zorv::test::CacheFrameMatches;
using zorv::test::FillCacheFrame;

constexpr uint32_t kFramesPerRing = 20000;

enum class Ring { kAudio, kMotion, kVideo };

bool IsKey(uint16_t kind) { return kind == ZORV_KIND_VIDEO_KEY || kind == ZORV_KIND_VIDEO2_KEY; }

// Every eighth video frame, seq 1, 9, 17 and on, is a key frame; the consumer recomputes the kind
// from the stamp, since the producer stamps each frame with its sequence number.
uint16_t KindOf(Ring ring, uint32_t seq) {
  if (ring == Ring::kAudio) return ZORV_KIND_AUDIO;
  if (ring == Ring::kMotion) return ZORV_KIND_MV;
  return seq % 8 == 1 ? ZORV_KIND_VIDEO_KEY : ZORV_KIND_VIDEO_NONKEY;
}

// One ring's producer and consumer share this; accepted and fault are read only after the threads
// are joined.
struct RingRun {
  Ring ring;
  std::atomic<bool> done{false};
  uint32_t accepted = 0;
  uint32_t popped = 0;
  std::string fault;
};

void Produce(FrameCache& cache, RingRun& run) {
  std::mt19937 rng(static_cast<uint32_t>(run.ring) + 11);
  std::vector<uint8_t> frame(20000);
  for (uint32_t seq = 1; seq <= kFramesPerRing; ++seq) {
    const uint16_t kind = KindOf(run.ring, seq);
    // Video key frames run up to 20000 bytes and other video frames up to 4000, so the video ring
    // overflows more often than audio and motion at up to 800.
    const size_t top = run.ring == Ring::kVideo ? (IsKey(kind) ? 20000 : 4000) : 800;
    const size_t length = std::uniform_int_distribution<size_t>(24, top)(rng);
    FillCacheFrame(frame.data(), length, kind, seq, seq);
    const int32_t n = static_cast<int32_t>(length);
    int32_t r = ZORV_OK;
    switch (run.ring) {
      case Ring::kAudio: r = cache.PushAudio(frame.data(), n, 1); break;
      case Ring::kMotion: r = cache.PushMotion(frame.data(), n, 1); break;
      case Ring::kVideo: r = cache.PushVideo(frame.data(), n, kind, 1, 1); break;
    }
    if (r == ZORV_OK) ++run.accepted;
    else if (!(run.ring == Ring::kVideo && r == ZORV_ERR_GENERAL)) run.fault = "push refused";
    if (seq % 64 == 0) std::this_thread::yield();
  }
  run.done = true;
}

void Consume(FrameCache& cache, RingRun& run) {
  uint32_t last = 0;
  for (;;) {
    // done is read before the pop, so an empty pop after it was seen means the producer had
    // finished first and nothing more can arrive.
    const bool finished = run.done.load();
    PlayFrame f;
    const bool got = run.ring == Ring::kAudio    ? cache.PopAudio(&f)
                     : run.ring == Ring::kMotion ? cache.PopMotion(&f)
                                                 : cache.PopVideo(&f);
    if (!got) {
      if (finished) return;
      std::this_thread::yield();
      continue;
    }
    ++run.popped;
    const uint16_t kind = KindOf(run.ring, f.ts);
    if (!CacheFrameMatches(f.data, f.length, f.length, kind, f.ts, f.ts)) {
      run.fault = "frame " + std::to_string(f.ts) + " not whole";
      return;
    }
    // Stamps must strictly increase: a frame seen twice or out of order fails.
    if (f.ts <= last) {
      run.fault = "frame " + std::to_string(f.ts) + " after " + std::to_string(last);
      return;
    }
    // Video frames may be dropped, but only up to a key frame, so a jump in the stamps must land
    // on one.
    if (run.ring == Ring::kVideo && f.ts != last + 1 && !IsKey(kind)) {
      run.fault = "gap before non-key frame " + std::to_string(f.ts);
      return;
    }
    last = f.ts;
    // Now and then the player falls behind, so that the rings overflow.
    if (run.popped % 1000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(FrameCacheThreads, OnePusherAndOnePopperPerRing) {
  FrameCache cache;
  ASSERT_TRUE(cache.AllocAudio() && cache.AllocMotion() && cache.AllocVideo());
  RingRun runs[3];
  runs[0].ring = Ring::kAudio;
  runs[1].ring = Ring::kMotion;
  runs[2].ring = Ring::kVideo;
  std::vector<std::thread> threads;
  for (RingRun& run : runs) {
    threads.emplace_back(Produce, std::ref(cache), std::ref(run));
    threads.emplace_back(Consume, std::ref(cache), std::ref(run));
  }
  // The main thread is the third party, retagging and reading the counts until every producer is
  // done.
  while (!(runs[0].done && runs[1].done && runs[2].done)) {
    cache.SetCacheProperty(1);
    (void)cache.AudioCount();
    (void)cache.MotionCount();
    (void)cache.VideoCount();
    std::this_thread::yield();
  }
  for (std::thread& t : threads) t.join();
  for (const RingRun& run : runs) {
    SCOPED_TRACE("ring " + std::to_string(static_cast<int>(run.ring)));
    EXPECT_EQ(run.fault, "");
    EXPECT_GT(run.popped, 0u);
    // A ring can drop frames but never hand out more than it accepted.
    EXPECT_LE(run.popped, run.accepted);
  }
}

}  // namespace
