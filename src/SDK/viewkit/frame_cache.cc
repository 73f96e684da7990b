#include "frame_cache.h"

#include "zorv_errors.h"
#include "zorv_frame.h"

namespace {

constexpr int32_t kAudioNodeDivisor = 1024;
constexpr int32_t kVideoNodeDivisor = 10240;
constexpr int32_t kAudioOutputSlack = 100;
constexpr int32_t kVideoOutputSlack = 200;

bool IsKeyKind(uint16_t kind) {
  return kind == ZORV_KIND_VIDEO_KEY || kind == ZORV_KIND_VIDEO2_KEY;
}

// A frame a ring can take: its whole header is there (a pop reads its time
// stamp), it carries the magic, and it fits the ring.
inline bool Acceptable(const uint8_t* frame, int32_t length, int64_t capacity) {
  return frame != nullptr && length >= static_cast<int32_t>(ZORV_FRAME_HEADER_SIZE) &&
         length <= capacity && ZORV_FRAME_HEADER::HasMagic(frame, static_cast<size_t>(length));
}

template <class Ring>
bool Grown(Ring& ring, int32_t size) {
  return ring.Grow(size) != Ring::Growth::kFailed && ring.Made();
}

template <class Ring>
bool MakeRing(Ring& ring, int32_t capacity, int32_t outputCapacity) {
  ring.Free();
  if (ring.Grow(capacity) != Ring::Growth::kGrown) {
    ring.Free();
    return false;
  }
  ring.ReplaceOutput(outputCapacity);  // without one, the first pop makes it
  return true;
}

}  // namespace

FrameCache::FrameCache(zorv::CacheAllocator allocate)
    : audio_(allocate, kAudioNodeDivisor, kAudioOutputSlack),
      motion_(allocate, kAudioNodeDivisor, kAudioOutputSlack),
      video_(allocate, kVideoNodeDivisor, kVideoOutputSlack) {}

FrameCache::~FrameCache() {
  FreeAudio();
  FreeMotion();
  FreeVideo();
}

bool FrameCache::AllocAudio() {
  plat::BiasedSection::Guard lock(audio_.lock());
  return MakeRing(audio_, kAudioCapacity, kAudioOutputCapacity);
}

bool FrameCache::AllocMotion() {
  plat::BiasedSection::Guard lock(motion_.lock());
  return MakeRing(motion_, kMotionCapacity, kMotionOutputCapacity);
}

bool FrameCache::AllocVideo() {
  plat::BiasedSection::Guard lock(video_.lock());
  waitForKeyFrame_ = 1;
  return MakeRing(video_, kVideoCapacity, kVideoOutputCapacity);
}

void FrameCache::FreeAudio() {
  plat::BiasedSection::Guard lock(audio_.lock());
  audio_.Free();
}

void FrameCache::FreeMotion() {
  plat::BiasedSection::Guard lock(motion_.lock());
  motion_.Free();
}

void FrameCache::FreeVideo() {
  plat::BiasedSection::Guard lock(video_.lock());
  video_.Free();
  waitForKeyFrame_ = 1;
}

bool FrameCache::SetAudioSize(int32_t bytes) {
  plat::BiasedSection::Guard lock(audio_.lock());
  return Grown(audio_, bytes);
}

bool FrameCache::SetVideoSize(int32_t bytes) {
  plat::BiasedSection::Guard lock(video_.lock());
  return InitVideoRing(bytes);
}

bool FrameCache::InitVideoRing(int32_t size) {
  const bool kept = size <= video_.capacity();
  const bool made = Grown(video_, size);
  if (!kept) waitForKeyFrame_ = 1;  // grown or failed, the ring was emptied
  return made;
}

void FrameCache::ClearVideoRing() {
  video_.Clear();
  waitForKeyFrame_ = 1;
}

int32_t FrameCache::PushAudio(const uint8_t* frame, int32_t length, uint8_t cont) {
  plat::BiasedSection::Guard lock(audio_.lock());
  return PushDroppingAll(audio_, frame, length, cont);
}

int32_t FrameCache::PushMotion(const uint8_t* frame, int32_t length, uint8_t cont) {
  plat::BiasedSection::Guard lock(motion_.lock());
  return PushDroppingAll(motion_, frame, length, cont);
}

// Audio and motion: a change of continuity, no free node or no room without
// overwriting a queued frame each empty the ring before the new frame goes in.
// Inlined into both pushes, as is PushVideoLocked into PushVideo: a pump calls
// them for every frame.
[[gnu::always_inline]] inline int32_t FrameCache::PushDroppingAll(AudioRing& ring, const uint8_t* frame,
                                                                  int32_t length, uint8_t cont) {
  if (!Acceptable(frame, length, ring.capacity())) return ZORV_ERR_INVALID_ARG;
  if (cont != ring.continuity) {
    ring.Clear();
    ring.continuity = cont;
  }
  if (ring.Count() >= ring.nodeCount() - 1 || ring.InTheWay(length)) ring.Clear();
  ring.Store(frame, length)->tag = cont;
  return ZORV_OK;
}

// Video: what stands in the new frame's way is dropped oldest first, each time
// up to the next key frame. When that empties the ring only a key frame can
// still go in.
int32_t FrameCache::PushVideo(const uint8_t* frame, int32_t length, uint16_t kind, uint8_t cont,
                              uint8_t show, int32_t* queuedBefore, int32_t* queuedAfter) {
  plat::BiasedSection::Guard lock(video_.lock());
  if (queuedBefore != nullptr) *queuedBefore = video_.Count();
  const int32_t result = PushVideoLocked(frame, length, kind, cont, show);
  if (queuedAfter != nullptr) *queuedAfter = video_.Count();
  return result;
}

[[gnu::always_inline]] inline int32_t FrameCache::PushVideoLocked(const uint8_t* frame, int32_t length,
                                                                  uint16_t kind, uint8_t cont, uint8_t show) {
  if (!Acceptable(frame, length, video_.capacity())) return ZORV_ERR_INVALID_ARG;
  if (cont != video_.continuity) {
    ClearVideoRing();
    video_.continuity = cont;
  }
  const bool key = IsKeyKind(kind);
  if (waitForKeyFrame_ && !key) return ZORV_ERR_GENERAL;
  if (video_.Count() >= video_.nodeCount() - 1) {
    DropToKeyFrame();
    if (waitForKeyFrame_ && !key) return ZORV_ERR_GENERAL;
  }
  while (video_.InTheWay(length)) {
    DropToKeyFrame();
    if (waitForKeyFrame_ && !key) return ZORV_ERR_GENERAL;
  }
  AppendVideoRing(frame, length, kind, cont, show);
  return ZORV_OK;
}

inline void FrameCache::AppendVideoRing(const uint8_t* frame, int32_t length, uint16_t kind,
                                        uint8_t cont, uint8_t show) {
  VideoRingNode* node = video_.Store(frame, length);
  node->tag = cont;
  node->kind = kind;
  node->show = show;
  // A stored key frame ends the wait, also one that a drop in this push began,
  // so the rest of its group is taken.
  waitForKeyFrame_ = 0;
}

// Drops the oldest frame, whatever its kind, then every frame up to the next
// key frame. Afterwards the next frame to pop is a key frame with at least one
// frame behind it, or the ring is empty and waits for a key frame.
void FrameCache::DropToKeyFrame() {
  if (video_.AtMostOne()) {
    ClearVideoRing();
    return;
  }
  video_.DropOldest();
  for (;;) {
    if (video_.AtMostOne()) {
      ClearVideoRing();
      return;
    }
    if (IsKeyKind(video_.Oldest()->kind)) return;
    video_.DropOldest();
  }
}

bool FrameCache::PopAudio(PlayFrame* out) {
  if (out == nullptr) return false;
  plat::BiasedSection::Guard lock(audio_.lock());
  return audio_.Pop(out) != nullptr;
}

bool FrameCache::PopMotion(PlayFrame* out) {
  if (out == nullptr) return false;
  plat::BiasedSection::Guard lock(motion_.lock());
  return motion_.Pop(out) != nullptr;
}

bool FrameCache::PopVideo(PlayFrame* out) {
  if (out == nullptr) return false;
  plat::BiasedSection::Guard lock(video_.lock());
  const VideoRingNode* node = video_.Pop(out);
  if (node == nullptr) return false;
  out->show = node->show;
  out->kind = node->kind;
  return true;
}

int32_t FrameCache::AudioCount() {
  plat::BiasedSection::Guard lock(audio_.lock());
  return audio_.Count();
}

void FrameCache::AudioFill(int64_t* queued, int64_t* capacity) {
  plat::BiasedSection::Guard lock(audio_.lock());
  *queued = audio_.QueuedBytes();
  *capacity = audio_.Made() ? audio_.capacity() : 0;
}

int32_t FrameCache::MotionCount() {
  plat::BiasedSection::Guard lock(motion_.lock());
  return motion_.Count();
}

int32_t FrameCache::VideoCount() {
  plat::BiasedSection::Guard lock(video_.lock());
  return video_.Count();
}

void FrameCache::ResetAudio() {
  plat::BiasedSection::Guard lock(audio_.lock());
  audio_.Clear();
}

void FrameCache::ResetVideo() {
  plat::BiasedSection::Guard lock(video_.lock());
  ClearVideoRing();
}

// The lag skip: what lies before the next key frame goes, the key frame and its
// group stay; with no key frame queued the ring empties and waits for one.
void FrameCache::SkipToKeyFrame() {
  plat::BiasedSection::Guard lock(video_.lock());
  while (video_.Count() > 0 && !IsKeyKind(video_.Oldest()->kind)) video_.DropOldest();
  if (video_.Count() == 0) ClearVideoRing();
}

void FrameCache::SetCacheProperty(uint8_t cont) {
  {
    plat::BiasedSection::Guard lock(audio_.lock());
    audio_.SetTags(cont);
  }
  plat::BiasedSection::Guard lock(video_.lock());
  video_.SetTags(cont);
}
