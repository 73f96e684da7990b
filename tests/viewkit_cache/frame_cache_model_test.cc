// Millions of random pushes and pops on the three rings against a plain queue
// that applies the rings' rules by brute force: every queued frame keeps its
// byte interval, and a frame is in the way when its interval meets any of them.
// Every pop must hand out exactly the frame the queue says, byte for byte, and
// the counts and the audio ring's queued bytes must be the queue's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cache_frames.h"
#include "frame_cache.h"
#include "zorv_errors.h"
#include "zorv_frame.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZORV_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZORV_SANITIZED 1
#endif

namespace {

using zorv::test::CacheFrameMatches;
using zorv::test::FillCacheFrame;

#ifdef ZORV_SANITIZED
// Sanitized builds run 60,000 operations per run instead of a million, since the sanitizers slow
// every push and pop.
constexpr int kOpsPerRun = 60'000;
#else
constexpr int kOpsPerRun = 1'000'000;
#endif

// Both video key kinds count as key frames; the model's drop, skip and wait rules stop only at
// these two.
bool IsKey(uint16_t kind) { return kind == ZORV_KIND_VIDEO_KEY || kind == ZORV_KIND_VIDEO2_KEY; }

// offset is where Place put the frame's first byte in the ring, filled in by RingModel::Push; the
// other fields are what the cache is handed and must give back.
struct ModelFrame {
  uint32_t seq;
  int32_t length;
  uint16_t kind;
  uint8_t cont;
  uint8_t show;
  uint32_t ts;
  int64_t offset = 0;
};

// The rules of one ring over a plain queue.
class RingModel {
 public:
  // nodes bounds the frame count, and video selects the key-frame rules over the plain
  // clear-when-full rules of audio and motion.
  RingModel(int64_t capacity, int32_t nodes, bool video)
      : capacity_(capacity), nodes_(nodes), video_(video) {}

  int32_t Push(ModelFrame f) {
    // A length under 24 or over the whole ring is refused before anything changes, so a bad frame
    // never clears the queue.
    if (f.length < 24 || f.length > capacity_) return ZORV_ERR_INVALID_ARG;
    // Both this and the run's cont_ start at 1, so a flipped continuity tag empties the ring and
    // (video) makes it wait for a key frame.
    if (f.cont != continuity_) {
      Clear();
      continuity_ = f.cont;
    }
    if (video_) {
      const bool key = IsKey(f.kind);
      // wait_ starts true and is set again by every Clear, so the first video frame after a clear
      // must be a key frame.
      if (wait_ && !key) return ZORV_ERR_GENERAL;
      // The ring holds at most nodes - 1 frames; with 100 nodes the 100th push first drops to a
      // key frame.
      if (static_cast<int32_t>(queue_.size()) >= nodes_ - 1) {
        DropToKeyFrame();
        if (wait_ && !key) return ZORV_ERR_GENERAL;
      }
      // Each DropToKeyFrame removes at least one frame and clears once one or none is left, so the
      // loop ends; an empty queue is never in the way.
      while (InTheWay(f.length)) {
        DropToKeyFrame();
        // After a clear wait_ is true again, so a non-key frame is refused, while a key frame goes
        // on into the emptied ring.
        if (wait_ && !key) return ZORV_ERR_GENERAL;
      }
      // Only a key frame can get here while waiting, so accepting any frame ends the wait.
      wait_ = false;
    } else {
      // Audio and motion keep no key rule: a full ring or a collision empties the whole queue.
      if (static_cast<int32_t>(queue_.size()) >= nodes_ - 1 || InTheWay(f.length)) Clear();
    }
    f.offset = Place(f.length);
    writeOffset_ = f.offset + f.length;
    queue_.push_back(f);
    return ZORV_OK;
  }

  // remaining counts the frames left after this pop; nextTs is the new oldest frame's stamp, or 0
  // when none is left.
  bool Pop(ModelFrame* f, uint16_t* remaining, uint32_t* nextTs) {
    if (queue_.empty()) return false;
    *f = queue_.front();
    queue_.pop_front();
    *remaining = static_cast<uint16_t>(queue_.size());
    *nextTs = queue_.empty() ? 0 : queue_.front().ts;
    return true;
  }

  // The next frame is placed at offset 0.
  void Clear() {
    queue_.clear();
    writeOffset_ = 0;
    if (video_) wait_ = true;
  }

  // Drops the oldest frame even if it is a key, then non-key frames until a key is at the front;
  // [K, P, P, K, P] becomes [K, P], while [K, P, P] shrinks to one frame and is cleared.
  void DropToKeyFrame() {
    if (queue_.size() <= 1) return Clear();
    queue_.pop_front();
    while (queue_.size() > 1 && !IsKey(queue_.front().kind)) queue_.pop_front();
    if (queue_.size() <= 1) Clear();
  }

  // Unlike DropToKeyFrame this keeps a key frame already at the front, and clears (so waits) only
  // when no key frame is queued.
  void SkipToKeyFrame() {
    while (!queue_.empty() && !IsKey(queue_.front().kind)) queue_.pop_front();
    if (queue_.empty()) Clear();
  }

  // Only the queued frames are retagged; continuity_ keeps its value, so the next push still
  // compares against it.
  void SetTags(uint8_t cont) {
    for (ModelFrame& f : queue_) f.cont = cont;
  }

  int32_t Count() const { return static_cast<int32_t>(queue_.size()); }
  int64_t capacity() const { return capacity_; }
  // From the oldest frame's first byte to where the next frame goes, across
  // the end of the buffer when the ring has wrapped.
  int64_t QueuedBytes() const {
    if (queue_.empty()) return 0;
    const int64_t oldest = queue_.front().offset;
    // With capacity 1000, oldest at 800 and the write offset at 300 this gives 1000 - 800 + 300 =
    // 500; equal offsets count as the whole capacity.
    return writeOffset_ > oldest ? writeOffset_ - oldest : capacity_ - oldest + writeOffset_;
  }

 private:
  // Writes at the current offset if the rest of the buffer holds the frame, else wraps to 0:
  // capacity 1000, offset 900, length 200 goes to 0.
  int64_t Place(int64_t length) const {
    if (queue_.empty()) return 0;
    return capacity_ - writeOffset_ >= length ? writeOffset_ : 0;
  }

  // Half-open intervals: a frame ending exactly where the new one starts is not in the way.
  bool InTheWay(int64_t length) const {
    if (queue_.empty()) return false;
    const int64_t at = Place(length);
    for (const ModelFrame& f : queue_) {
      if (at < f.offset + f.length && f.offset < at + length) return true;
    }
    return false;
  }

  int64_t capacity_;
  int32_t nodes_;
  bool video_;
  // A fresh video ring waits for a key frame.
  bool wait_ = true;
  uint8_t continuity_ = 1;
  int64_t writeOffset_ = 0;
  std::deque<ModelFrame> queue_;
};

enum class Ring { kAudio, kMotion, kVideo };

// How one run sizes its rings and its frames.
struct RunShape {
  const char* name;
  // videoBytes follows the same rule: 0 keeps the standard size.
  int32_t audioBytes;  // 0: the standard ring
  int32_t videoBytes;
  // DrawLength draws up to this for about three frames in ten.
  int32_t mediumMax;   // frames are mostly small, some up to this, a few up to the ring
  uint64_t seed;
};

class ModelRun {
 public:
  // Nodes is the capacity over the divisor but at least 100: the grown run gets 150000 / 1024 =
  // 146 audio and 3 MiB / 10240 = 307 video nodes, the small run 100 of each; motion always has
  // 100.
  explicit ModelRun(const RunShape& shape)
      : shape_(shape),
        rng_(shape.seed),
        audio_(Capacity(shape.audioBytes, FrameCache::kAudioCapacity), Nodes(shape.audioBytes, FrameCache::kAudioCapacity, 1024), false),
        motion_(FrameCache::kMotionCapacity, 100, false),
        video_(Capacity(shape.videoBytes, FrameCache::kVideoCapacity), Nodes(shape.videoBytes, FrameCache::kVideoCapacity, 10240), true) {}

  ::testing::AssertionResult Run(int ops) {
    if (!MakeRings()) return ::testing::AssertionFailure() << "rings not made";
    // One byte past the larger ring, so the one-too-many length drawn for the audio and video
    // rings fits in the buffer.
    frame_.resize(static_cast<size_t>(std::max(video_.capacity(), audio_.capacity())) + 1);
    double pushShare = 0.5;
    for (op_ = 0; op_ < ops; ++op_) {
      // Every 5000 operations the push share is drawn again between 0.25 and 0.97, so runs
      // alternate between filling the rings and draining them.
      if (op_ % 5000 == 0) pushShare = std::uniform_real_distribution<double>(0.25, 0.97)(rng_);
      const uint32_t r = Draw(100);
      // 35% of the steps go to audio, 15% to motion, 50% to video.
      const Ring ring = r < 35 ? Ring::kAudio : r < 50 ? Ring::kMotion : Ring::kVideo;
      ::testing::AssertionResult step = Chance(pushShare) ? Push(ring) : Pop(ring);
      if (!step) return step;
      // Counts are checked after every single step, so a divergence is reported at the operation
      // that caused it.
      if (auto rare = RareOperation(); !rare) return rare;
      if (auto counts = CheckCounts(); !counts) return counts;
    }
    return ::testing::AssertionSuccess() << pushed_ << " pushed, " << popped_ << " popped";
  }

 private:
  static int64_t Capacity(int32_t bytes, int32_t standard) { return bytes > 0 ? bytes : standard; }
  static int32_t Nodes(int32_t bytes, int32_t standard, int32_t divisor) {
    return std::max(100, static_cast<int32_t>(Capacity(bytes, standard) / divisor));
  }

  bool MakeRings() {
    bool ok = cache_.AllocMotion();
    ok &= shape_.audioBytes > 0 ? cache_.SetAudioSize(shape_.audioBytes) : cache_.AllocAudio();
    ok &= shape_.videoBytes > 0 ? cache_.SetVideoSize(shape_.videoBytes) : cache_.AllocVideo();
    return ok;
  }

  uint32_t Draw(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  RingModel& Model(Ring ring) {
    return ring == Ring::kAudio ? audio_ : ring == Ring::kMotion ? motion_ : video_;
  }

  // One draw in 1000 each gives exactly the ring, one byte more, or 0..23; the rest go up to 240
  // (r < 700), up to mediumMax, or up to the ring, clamped to the capacity.
  int32_t DrawLength(int64_t capacity) {
    const uint32_t r = Draw(1000);
    if (r == 0) return static_cast<int32_t>(capacity);      // exactly the ring
    if (r == 1) return static_cast<int32_t>(capacity) + 1;  // one byte too many
    if (r == 2) return static_cast<int32_t>(Draw(24));      // shorter than a header
    const int64_t top = r < 700 ? 240 : r < 990 ? shape_.mediumMax : capacity;
    // Draw(top - 23) gives 0..top-24, so the length lies in 24..top: with top 240 that is 24..240.
    return 24 + static_cast<int32_t>(Draw(static_cast<uint32_t>(std::min(top, capacity) - 23)));
  }

  uint16_t DrawVideoKind() {
    static constexpr uint16_t kOthers[] = {0x22, 0x23, 0x32, 0x33, 0x22, 0x22, 0x01, 0x50};
    // One frame in twelve is a key frame, split evenly between the two key kinds.
    if (Draw(12) == 0) return Draw(2) ? ZORV_KIND_VIDEO_KEY : ZORV_KIND_VIDEO2_KEY;
    return kOthers[Draw(8)];
  }

  ::testing::AssertionResult Push(Ring ring) {
    RingModel& model = Model(ring);
    // One push in 3000 flips the shared continuity tag, which the model turns into a clear.
    if (Draw(3000) == 0) cont_ ^= 1;
    ModelFrame f{seq_++, DrawLength(model.capacity()), 0, cont_, 1, static_cast<uint32_t>(rng_())};
    if (ring == Ring::kVideo) {
      f.kind = DrawVideoKind();
      // One video frame in eight is marked not to be shown; the pop must give the flag back.
      f.show = static_cast<uint8_t>(Draw(8) != 0);
    } else {
      f.kind = ring == Ring::kAudio ? ZORV_KIND_AUDIO : ZORV_KIND_MV;
    }
    // One valid-length frame in 2000 has byte 3 overwritten; the cache must refuse it with
    // ZORV_ERR_INVALID_ARG, and the model is not pushed, so its state stays as it was.
    const bool noMagic = f.length >= 24 && Draw(2000) == 0;
    // At least 24 bytes are filled even for a too-short length, so the buffer holds a full header;
    // the cache is still handed f.length.
    FillCacheFrame(frame_.data(), static_cast<size_t>(std::max(f.length, 24)), f.kind, f.ts, f.seq);
    if (noMagic) frame_[3] = 0x70;
    const int32_t expect = noMagic ? ZORV_ERR_INVALID_ARG : model.Push(f);
    const uint8_t* p = frame_.data();
    const int32_t got = ring == Ring::kAudio    ? cache_.PushAudio(p, f.length, f.cont)
                        : ring == Ring::kMotion ? cache_.PushMotion(p, f.length, f.cont)
                                                : cache_.PushVideo(p, f.length, f.kind, f.cont, f.show);
    if (got != expect) return Fail("push of frame " + std::to_string(f.seq), got, expect);
    pushed_ += got == ZORV_OK;
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult Pop(Ring ring) {
    ModelFrame want{};
    uint16_t remaining = 0;
    uint32_t nextTs = 0;
    // The model is popped first, then the cache, and the two answers must agree, empty included.
    const bool expect = Model(ring).Pop(&want, &remaining, &nextTs);
    PlayFrame got;
    const bool popped = ring == Ring::kAudio    ? cache_.PopAudio(&got)
                        : ring == Ring::kMotion ? cache_.PopMotion(&got)
                                                : cache_.PopVideo(&got);
    if (popped != expect) return Fail("pop", popped, expect);
    if (!popped) return ::testing::AssertionSuccess();
    ++popped_;
    const bool video = ring == Ring::kVideo;
    if (!CacheFrameMatches(got.data, got.length, want.length, want.kind, want.ts, want.seq)) {
      return Fail("bytes of frame " + std::to_string(want.seq), got.length, want.length);
    }
    if (got.remaining != remaining) return Fail("remaining", got.remaining, remaining);
    if (got.nextTs != nextTs) return Fail("next ts", got.nextTs, nextTs);
    if (got.cont != want.cont) return Fail("cont", got.cont, want.cont);
    // Audio and motion pops must give kind and show as 0.
    if (got.kind != (video ? want.kind : 0)) return Fail("kind", got.kind, want.kind);
    if (got.show != (video ? want.show : 0)) return Fail("show", got.show, want.show);
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult RareOperation() {
    // About one draw in 2000 skips to a key frame, four in 20000 retag, and one each resets audio,
    // resets video or pushes a null frame.
    const uint32_t r = Draw(20000);
    if (r < 10) {
      cache_.SkipToKeyFrame();
      video_.SkipToKeyFrame();
    } else if (r < 14) {
      const uint8_t cont = static_cast<uint8_t>(Draw(2));
      cache_.SetCacheProperty(cont);
      // The retag reaches the audio and video models only; motion's queue keeps its tags.
      audio_.SetTags(cont);
      video_.SetTags(cont);
    } else if (r == 14) {
      cache_.ResetAudio();
      audio_.Clear();
    } else if (r == 15) {
      cache_.ResetVideo();
      video_.Clear();
    } else if (r == 16) {
      const uint8_t* none = nullptr;
      // The refused null frame must leave the rings untouched, so no model is changed.
      if (cache_.PushVideo(none, 100, ZORV_KIND_VIDEO_KEY, cont_, 1) != ZORV_ERR_INVALID_ARG) {
        return ::testing::AssertionFailure() << "null frame taken";
      }
    }
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult CheckCounts() {
    if (cache_.AudioCount() != audio_.Count()) return Fail("audio count", cache_.AudioCount(), audio_.Count());
    if (cache_.MotionCount() != motion_.Count()) return Fail("motion count", cache_.MotionCount(), motion_.Count());
    if (cache_.VideoCount() != video_.Count()) return Fail("video count", cache_.VideoCount(), video_.Count());
    // The capacity written back is not checked; only the queued bytes are compared.
    int64_t queued = -1, capacity = -1;
    cache_.AudioFill(&queued, &capacity);
    if (queued != audio_.QueuedBytes()) return Fail("audio bytes queued", queued, audio_.QueuedBytes());
    return ::testing::AssertionSuccess();
  }

  template <class A, class B>
  ::testing::AssertionResult Fail(const std::string& what, A got, B want) const {
    return ::testing::AssertionFailure() << shape_.name << ", op " << op_ << ": " << what
                                         << " gave " << +got << ", the rules give " << +want;
  }

  RunShape shape_;
  std::mt19937_64 rng_;
  FrameCache cache_;
  RingModel audio_;
  RingModel motion_;
  RingModel video_;
  std::vector<uint8_t> frame_;
  uint32_t seq_ = 0;
  uint8_t cont_ = 1;
  int op_ = 0;
  uint64_t pushed_ = 0;
  uint64_t popped_ = 0;
};

// gtest prints a run by its name alone.
void PrintTo(const RunShape& shape, std::ostream* os) { *os << shape.name; }

class FrameCacheModel : public ::testing::TestWithParam<RunShape> {};

TEST_P(FrameCacheModel, PopsAreExactlyTheFramesTheRulesKeep) {
  ModelRun run(GetParam());
  EXPECT_TRUE(run.Run(kOpsPerRun));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, FrameCacheModel,
    ::testing::Values(
        // The standard rings with frames up to a few KiB: nodes and bytes run out.
        RunShape{"standard", 0, 0, 6000, 1},
        // Small rings where nearly every push wraps or collides.
        RunShape{"small", 20480, 48 * 1024, 4000, 2},
        // Grown rings: more nodes than the standard ones.
        RunShape{"grown", 150000, 3 * 1024 * 1024, 30000, 3}),
    [](const ::testing::TestParamInfo<RunShape>& info) { return std::string(info.param.name); });

}  // namespace
