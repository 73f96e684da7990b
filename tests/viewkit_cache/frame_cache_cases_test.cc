// The frame cache's edge cases as scripts of pushes and pops, and its behaviour
// when memory cannot be had.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cache_frames.h"
#include "frame_cache.h"
#include "zorv_errors.h"
#include "zorv_frame.h"

namespace {

using zorv::test::CacheFrameMatches;
using zorv::test::MakeCacheFrame;

constexpr uint16_t K = ZORV_KIND_VIDEO_KEY;
constexpr uint16_t K2 = ZORV_KIND_VIDEO2_KEY;
constexpr uint16_t P = ZORV_KIND_VIDEO_NONKEY;

enum class Op { kPushVideo, kPushAudio, kPopVideo, kPopAudio, kCountVideo, kCountAudio, kSkip,
                kResetVideo, kSetVideoSize };

// One step of a script. Pushes are numbered from 1 in the order they are made
// (refused ones too) and carry their number as time stamp; a pop names the
// number of the frame it must hand out (0: none).
struct Step {
  Op op;
  int32_t value = 0;    // push: length; set size: bytes
  int32_t expect = 0;   // push: result; pop: frame number; count: count; set size: 1/0
  uint16_t kind = 0;
  uint8_t cont = 1;
  int32_t times = 1;    // pushes repeated with the next numbers
  int32_t remaining = -1;  // pop: frames behind it, when checked
};

Step V(uint16_t kind, int32_t length, int32_t expect = ZORV_OK, int32_t times = 1) {
  return {Op::kPushVideo, length, expect, kind, 1, times};
}
Step A(int32_t length, int32_t expect = ZORV_OK, int32_t times = 1, uint8_t cont = 1) {
  return {Op::kPushAudio, length, expect, ZORV_KIND_AUDIO, cont, times};
}
Step PopV(int32_t frame, int32_t remaining = -1) { return {Op::kPopVideo, 0, frame, 0, 1, 1, remaining}; }
Step PopA(int32_t frame, int32_t remaining = -1) { return {Op::kPopAudio, 0, frame, 0, 1, 1, remaining}; }
Step CountV(int32_t n) { return {Op::kCountVideo, 0, n}; }
Step CountA(int32_t n) { return {Op::kCountAudio, 0, n}; }
Step Skip() { return {Op::kSkip}; }
Step ResetV() { return {Op::kResetVideo}; }
Step SetVideoSize(int32_t bytes, bool ok) { return {Op::kSetVideoSize, bytes, ok ? 1 : 0}; }

struct Case {
  const char* name;
  int32_t videoBytes;  // 0: the standard 2 MiB ring; else a ring of that size (100 nodes)
  std::vector<Step> steps;
};

constexpr int32_t kSmall = 64 * 1024;

const Case kCases[] = {
    {"FreshVideoRingWaitsForKeyFrame", 0,
     {V(P, 100, ZORV_ERR_GENERAL), V(K2, 100), V(P, 100), CountV(2), PopV(2, 1), PopV(3, 0), PopV(0)}},
    {"ResetVideoWaitsAgain", 0,
     {V(K, 100), V(P, 100), ResetV(), CountV(0), V(P, 100, ZORV_ERR_GENERAL), V(K, 100), PopV(4)}},
    {"FrameOfExactlyTheCapacityFits", kSmall,
     {V(K, kSmall), V(K, kSmall + 1, ZORV_ERR_INVALID_ARG), V(K, 23, ZORV_ERR_INVALID_ARG),
      PopV(1), A(FrameCache::kAudioCapacity), A(FrameCache::kAudioCapacity + 1, ZORV_ERR_INVALID_ARG),
      PopA(4), PopA(0)}},
    // 99 frames fill the 100 nodes; the next push drops up to the second key frame.
    {"NodeExhaustionDropsToNextKeyFrame", kSmall,
     {V(K, 100), V(P, 100, ZORV_OK, 49), V(K, 100), V(P, 100, ZORV_OK, 48), CountV(99), V(P, 100),
      CountV(50), PopV(51)}},
    // No key frame is left: the ring empties, takes the key frame, and its group.
    {"NodeExhaustionWithoutKeyFrameTakesTheNewGroup", kSmall,
     {V(K, 100), V(P, 100, ZORV_OK, 98), V(K, 100), CountV(1), V(P, 100), CountV(2), PopV(100),
      PopV(101, 0)}},
    // 25,000 bytes do not fit at the end and would land on frame 2 at the front.
    {"WrapDropsOldestUpToKeyFrame", kSmall,
     {V(K, 20000), V(P, 20000), V(K, 20000), V(P, 5000), PopV(1), V(P, 25000), CountV(3), PopV(3),
      PopV(4), PopV(5), PopV(0)}},
    // Four frames fill the ring exactly; frame 5 goes to the front, so the ring
    // is exactly full, and frame 6 must not land on frame 2.
    {"ExactlyFullRingDoesNotOverwriteOldest", kSmall,
     {V(K, 16384), V(P, 16384), V(K, 16384), V(P, 16384), PopV(1), V(K, 16384), V(P, 100),
      PopV(3), PopV(4), PopV(5), PopV(6), PopV(0)}},
    {"WrapWithNothingPoppedKeepsLaterKeyFrames", kSmall,
     {V(K, 30000), V(P, 20000), V(K, 10000), V(P, 5000), V(P, 10000), CountV(3), PopV(3)}},
    // The lag skip drops what lies before the next key frame, never a key frame
    // or its group.
    {"SkipKeepsAKeyFrameInFront", 0,
     {V(K, 100), V(P, 100), V(K, 100), V(P, 100), Skip(), CountV(4), PopV(1, 3)}},
    {"SkipKeepsTheNextGroupWhole", 0,
     {V(K, 100), V(P, 100), V(P, 100), V(K2, 100), V(P, 100), PopV(1), Skip(), CountV(2), PopV(4, 1),
      PopV(5, 0)}},
    {"SkipWithoutKeyFrameEmptiesAndWaits", 0,
     {V(K, 100), V(P, 100), V(P, 100), PopV(1), Skip(), CountV(0), V(P, 100, ZORV_ERR_GENERAL),
      V(K, 100), PopV(5)}},
    {"SkipKeepsALoneKeyFrame", 0,
     {V(K, 100), V(P, 100), V(K, 100), PopV(1), Skip(), CountV(1), PopV(3, 0)}},
    {"VideoSizeNotAboveCapacityKeepsFrames", 0,
     {V(K, 100), V(P, 100), SetVideoSize(1000, true), CountV(2), SetVideoSize(4 << 20, true),
      CountV(0), V(P, 100, ZORV_ERR_GENERAL), V(K, 4 << 20), PopV(4)}},
    {"AudioNodeExhaustionClears", 0,
     {A(100, ZORV_OK, 99), CountA(99), A(100), CountA(1), PopA(100, 0)}},
    {"AudioContinuityChangeClears", 0,
     {A(100, ZORV_OK, 3), A(100, ZORV_OK, 1, 0), CountA(1), PopA(4), PopA(0)}},
    // Frame 8 does not fit at the end and would land on frame 5, which is queued
    // behind frame 4, the one popped last.
    {"AudioWrapDoesNotOverwriteQueuedFrames", 0,
     {A(5000, ZORV_OK, 4), PopA(1), PopA(2), PopA(3), A(4000), A(4000), PopA(4), A(9000), A(5000),
      CountA(1), PopA(8, 0)}},
    // Frame 7 fits at the end but reaches frame 4.
    {"AudioFrameReachingAQueuedOneClears", 0,
     {A(5000, ZORV_OK, 4), PopA(1), PopA(2), PopA(3), A(6000), A(6000), A(6000), CountA(1),
      PopA(7)}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FrameCacheCase : public ::testing::TestWithParam<Case> {};

TEST_P(FrameCacheCase, Script) {
  const Case& c = GetParam();
  FrameCache cache;
  ASSERT_TRUE(cache.AllocAudio());
  ASSERT_TRUE(c.videoBytes == 0 ? cache.AllocVideo() : cache.SetVideoSize(c.videoBytes));
  std::map<int32_t, std::vector<uint8_t>> frames;  // by number
  int32_t pushes = 0;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    switch (s.op) {
      case Op::kPushVideo:
      case Op::kPushAudio:
        for (int32_t t = 0; t < s.times; ++t) {
          const int32_t n = ++pushes;
          std::vector<uint8_t> f = MakeCacheFrame(std::max(s.value, 24), s.kind, n, n);
          const int32_t r = s.op == Op::kPushVideo
                                ? cache.PushVideo(f.data(), s.value, s.kind, s.cont, 1)
                                : cache.PushAudio(f.data(), s.value, s.cont);
          ASSERT_EQ(r, s.expect) << "push " << n;
          frames[n] = std::move(f);
        }
        break;
      case Op::kPopVideo:
      case Op::kPopAudio: {
        PlayFrame out;
        const bool video = s.op == Op::kPopVideo;
        const bool got = video ? cache.PopVideo(&out) : cache.PopAudio(&out);
        ASSERT_EQ(got, s.expect != 0) << "pop";
        if (!got) break;
        ASSERT_EQ(out.ts, static_cast<uint32_t>(s.expect));
        const std::vector<uint8_t>& want = frames[s.expect];
        EXPECT_TRUE(CacheFrameMatches(out.data, out.length, want.size(), zorv::LoadLE16(&want[4]),
                                      out.ts, out.ts));
        if (s.remaining >= 0) {
          EXPECT_EQ(out.remaining, s.remaining);
        }
        if (out.remaining == 0) {
          EXPECT_EQ(out.nextTs, 0u);
        }
        break;
      }
      case Op::kCountVideo:
        ASSERT_EQ(cache.VideoCount(), s.expect);
        break;
      case Op::kCountAudio:
        ASSERT_EQ(cache.AudioCount(), s.expect);
        break;
      case Op::kSkip:
        cache.SkipToKeyFrame();
        break;
      case Op::kResetVideo:
        cache.ResetVideo();
        break;
      case Op::kSetVideoSize:
        ASSERT_EQ(cache.SetVideoSize(s.value), s.expect != 0);
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FrameCacheCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// Frames that are refused before anything else is read of them.
TEST(FrameCache, RefusesBadFramesAndUnmadeRings) {
  FrameCache cache;
  std::vector<uint8_t> key = MakeCacheFrame(100, K, 1, 1);
  EXPECT_EQ(cache.PushVideo(key.data(), 100, K, 1, 1), ZORV_ERR_INVALID_ARG);  // unmade
  EXPECT_EQ(cache.PushAudio(key.data(), 100, 1), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(cache.PushMotion(key.data(), 100, 1), ZORV_ERR_INVALID_ARG);
  ASSERT_TRUE(cache.AllocVideo());
  ASSERT_TRUE(cache.AllocAudio());
  EXPECT_EQ(cache.PushVideo(nullptr, 100, K, 1, 1), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(cache.PushVideo(key.data(), 0, K, 1, 1), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(cache.PushVideo(key.data(), 23, K, 1, 1), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(cache.PushAudio(key.data(), -5, 1), ZORV_ERR_INVALID_ARG);
  std::vector<uint8_t> noMagic = key;
  noMagic[3] = 0x70;
  EXPECT_EQ(cache.PushVideo(noMagic.data(), 100, K, 1, 1), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(cache.PushAudio(noMagic.data(), 100, 1), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(cache.VideoCount(), 0);
  EXPECT_EQ(cache.PushVideo(key.data(), 24, K, 1, 1), ZORV_OK);  // a header alone is a frame
  PlayFrame out;
  EXPECT_FALSE(cache.PopVideo(nullptr));
  ASSERT_TRUE(cache.PopVideo(&out));
  EXPECT_EQ(out.length, 24u);
  EXPECT_EQ(out.ts, 1u);
}

TEST(FrameCache, CachePropertyMarksQueuedAudioAndVideoOnly) {
  FrameCache cache;
  ASSERT_TRUE(cache.AllocAudio() && cache.AllocVideo() && cache.AllocMotion());
  std::vector<uint8_t> f = MakeCacheFrame(100, K, 1, 1);
  ASSERT_EQ(cache.PushAudio(f.data(), 100, 1), ZORV_OK);
  ASSERT_EQ(cache.PushMotion(f.data(), 100, 1), ZORV_OK);
  ASSERT_EQ(cache.PushVideo(f.data(), 100, K, 1, 0), ZORV_OK);
  cache.SetCacheProperty(0);
  PlayFrame a, m, v;
  ASSERT_TRUE(cache.PopAudio(&a) && cache.PopMotion(&m) && cache.PopVideo(&v));
  EXPECT_EQ(a.cont, 0);
  EXPECT_EQ(m.cont, 1);
  EXPECT_EQ(v.cont, 0);
  EXPECT_EQ(v.show, 0);
  EXPECT_EQ(v.kind, K);
  EXPECT_EQ(a.kind, 0);
}

// An allocator that refuses requests above a limit and remembers the largest.
std::atomic<size_t> gLimit{SIZE_MAX};
std::atomic<size_t> gLargest{0};
void* LimitedAllocate(size_t bytes) {
  if (bytes > gLargest) gLargest = bytes;
  return bytes > gLimit ? nullptr : std::malloc(bytes);
}

class FrameCacheMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    gLimit = SIZE_MAX;
    gLargest = 0;
  }
  void TearDown() override { gLimit = SIZE_MAX; }
  FrameCache cache{&LimitedAllocate};
};

TEST_F(FrameCacheMemory, SizeNearTwoGigabytesLeavesRingsEmptyAndUsable) {
  ASSERT_TRUE(cache.AllocAudio() && cache.AllocVideo());
  std::vector<uint8_t> key = MakeCacheFrame(1000, K, 7, 7);
  ASSERT_EQ(cache.PushAudio(key.data(), 1000, 1), ZORV_OK);
  ASSERT_EQ(cache.PushVideo(key.data(), 1000, K, 1, 1), ZORV_OK);
  gLimit = size_t{1} << 30;
  EXPECT_FALSE(cache.SetAudioSize(INT_MAX));
  EXPECT_EQ(gLargest, size_t{INT_MAX} + 100);  // computed without 32-bit overflow
  EXPECT_FALSE(cache.SetVideoSize(INT_MAX - 7));
  EXPECT_EQ(cache.AudioCount(), 0);
  EXPECT_EQ(cache.VideoCount(), 0);
  // The rings keep their buffers: frames still go in and come out whole.
  EXPECT_EQ(cache.PushVideo(key.data(), 1000, P, 1, 1), ZORV_ERR_GENERAL);  // waits for a key
  ASSERT_EQ(cache.PushVideo(key.data(), 1000, K, 1, 1), ZORV_OK);
  ASSERT_EQ(cache.PushAudio(key.data(), 1000, 1), ZORV_OK);
  PlayFrame v, a;
  ASSERT_TRUE(cache.PopVideo(&v) && cache.PopAudio(&a));
  EXPECT_TRUE(CacheFrameMatches(v.data, v.length, 1000, K, 7, 7));
  EXPECT_TRUE(CacheFrameMatches(a.data, a.length, 1000, K, 7, 7));
  std::vector<uint8_t> tooBig = MakeCacheFrame(FrameCache::kVideoCapacity + 1, K, 8, 8);
  EXPECT_EQ(cache.PushVideo(tooBig.data(), FrameCache::kVideoCapacity + 1, K, 1, 1),
            ZORV_ERR_INVALID_ARG);
}

TEST_F(FrameCacheMemory, FailedAllocationLeavesRingUnmadeUntilMemoryReturns) {
  gLimit = 1000;  // no ring buffer can be had
  EXPECT_FALSE(cache.AllocVideo());
  EXPECT_FALSE(cache.AllocAudio());
  EXPECT_FALSE(cache.SetAudioSize(50000));
  std::vector<uint8_t> key = MakeCacheFrame(100, K, 1, 1);
  EXPECT_EQ(cache.PushVideo(key.data(), 100, K, 1, 1), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(cache.PushAudio(key.data(), 100, 1), ZORV_ERR_INVALID_ARG);
  PlayFrame out;
  EXPECT_FALSE(cache.PopVideo(&out));
  gLimit = SIZE_MAX;
  ASSERT_TRUE(cache.AllocVideo());
  EXPECT_EQ(cache.PushVideo(key.data(), 100, K, 1, 1), ZORV_OK);
  EXPECT_TRUE(cache.PopVideo(&out));
}

TEST_F(FrameCacheMemory, PopWithoutOutputBufferLosesOnlyThatFrame) {
  ASSERT_TRUE(cache.AllocVideo());
  std::vector<uint8_t> small = MakeCacheFrame(100, K, 1, 1);
  std::vector<uint8_t> big = MakeCacheFrame(60000, P, 2, 2);  // above the 51,200-byte output
  std::vector<uint8_t> last = MakeCacheFrame(100, P, 3, 3);
  ASSERT_EQ(cache.PushVideo(small.data(), 100, K, 1, 1), ZORV_OK);
  ASSERT_EQ(cache.PushVideo(big.data(), 60000, P, 1, 1), ZORV_OK);
  ASSERT_EQ(cache.PushVideo(last.data(), 100, P, 1, 1), ZORV_OK);
  PlayFrame out;
  ASSERT_TRUE(cache.PopVideo(&out));
  gLimit = 50000;
  EXPECT_FALSE(cache.PopVideo(&out));  // no output buffer for 60,000 bytes
  gLimit = SIZE_MAX;
  ASSERT_TRUE(cache.PopVideo(&out));
  EXPECT_TRUE(CacheFrameMatches(out.data, out.length, 100, P, 3, 3));
  EXPECT_FALSE(cache.PopVideo(&out));
}

}  // namespace
