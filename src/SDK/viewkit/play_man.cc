// PlayMan's life, its frame entry and its play state.
#include "play_man.h"

#include <cstring>

#include "ZORV_MediaKit.h"
#include "zorv_errors.h"
#include "zorv_frame_walk.h"

namespace {

bool IsFirstStreamVideo(uint16_t kind) {
  return kind == ZORV_KIND_VIDEO_KEY || kind == ZORV_KIND_VIDEO_NONKEY || kind == ZORV_KIND_VIDEO_THIRD;
}

bool IsSecondStreamVideo(uint16_t kind) {
  return kind == ZORV_KIND_VIDEO2_KEY || kind == ZORV_KIND_VIDEO2_NONKEY || kind == ZORV_KIND_VIDEO2_THIRD;
}

// The type of an MV frame's first record; none when no whole record is there.
bool FirstRecordType(const uint8_t* frame, size_t length, uint8_t* type) {
  bool found = false;
  zorv::WalkRecords(frame, length, [&](const zorv::NalRecord& r) {
    *type = r.type;
    found = true;
    return false;
  });
  return found;
}

}  // namespace

PlayMan::PlayMan() : PlayMan(MakeVideoRenderDisplay(), MakeAudioOutSound()) {}

PlayMan::PlayMan(std::unique_ptr<PlayerDisplay> display, std::unique_ptr<PlayerSound> sound)
    : sound_(std::move(sound)), display_(std::move(display)) {
  fileReader_.SetOwner(this);
}

PlayMan::~PlayMan() { Close(); }

int32_t PlayMan::Open(plat::HWND window) {
  Close();
  ZORVAutoLock lock(&playerLock_);
  closing_.store(false);
  window_.store(window);
  bool made = xPlayThread::Start() && cache_.AllocAudio() && cache_.AllocVideo();
  if (made) {
    ZORVAutoLock decode(&decodeLock_);
    made = ZORV_VideoDec_Init(&videoDecoder_) == ZORV_OK;
  }
  made = made && ZORV_AudioDec_Init(&audioDecoder_) == ZORV_OK;
  if (!made) {
    lock.Unlock();
    Close();
    return ZORV_ERR_GENERAL;
  }
  {
    ZORVAutoLock out(&audioOutLock_);
    sound_->SetWindow(window);
  }
  emptyAudioTicks_.store(0);
  playState_.store(1);
  videoType_.store(1);
  clockSet_.store(0);
  playTimeStamp_.store(0);
  shownStamp_.store(kNoneShown);
  return ZORV_OK;
}

void PlayMan::Close() {
  fileReader_.Close();
  // A lead wait in progress ends at once, and none begins until the next Open.
  closing_.store(true);
  EndLeadWait();
  ZORVAutoLock lock(&playerLock_);
  window_.store(nullptr);
  xPlayThread::Stop();
  cache_.FreeAudio();
  cache_.FreeVideo();
  cache_.FreeMotion();
  motionRingMade_ = 0;
  ReleaseDecoders();
  ZORVAutoLock snapshots(snapshot_.lock());
  snapshot_.Free();
}

void PlayMan::ReleaseDecoders() {
  {
    ZORVAutoLock decode(&decodeLock_);
    if (videoDecoder_ != nullptr) {
      ZORV_VideoDec_Release(videoDecoder_);
      videoDecoder_ = nullptr;
    }
    picture_ = ZORV_VIDEO_PICTURE{};
  }
  // The motion ring's output buffer, into which it pointed, is gone.
  {
    ZORVAutoLock take(&videoTakeLock_);
    motion_ = PlayFrame{};
  }
  if (audioDecoder_ != nullptr) {
    ZORV_AudioDec_Release(audioDecoder_);
    audioDecoder_ = nullptr;
  }
}

int32_t PlayMan::InputStream(const uint8_t* frame, int32_t length, uint8_t cont, uint8_t show) {
  // Only a whole container frame is looked at: its header is there, its walk
  // starts inside it, and it carries the magic.
  if (frame == nullptr || length < 1) return ZORV_ERR_INVALID_ARG;
  const size_t size = static_cast<size_t>(length);
  if (!zorv::FrameFits(frame, size) || !ZORV_FRAME_HEADER::HasMagic(frame, size)) return ZORV_ERR_INVALID_ARG;
  ZORVAutoLock lock(&playerLock_);
  if (cont == 0) cache_.SetCacheProperty(0);
  const uint16_t kind = zorv::LoadLE16(frame + 4);
  if (kind == ZORV_KIND_AUDIO) {
    if (show == 0 || audioOn_.load() == 0) return ZORV_OK;
    const int32_t result = cache_.PushAudio(frame, length, cont);
    if (result == ZORV_OK && playState_.load() == 1) RunAudio(1);
    return result;
  }
  const bool firstStream = videoType_.load() != 0;
  if ((firstStream && IsFirstStreamVideo(kind)) || (!firstStream && IsSecondStreamVideo(kind))) {
    return InputVideoFrame(frame, length, kind, cont, show);
  }
  if (kind == ZORV_KIND_MV) return InputMotionFrame(frame, length);
  return ZORV_OK;
}

int32_t PlayMan::InputVideoFrame(const uint8_t* frame, int32_t length, uint16_t kind, uint8_t cont,
                                 uint8_t show) {
  int32_t before = 0;
  int32_t queued = 0;
  const int32_t result = cache_.PushVideo(frame, length, kind, cont, show, &before, &queued);
  if (result != ZORV_OK) return result;
  // A push that had to drop frames wakes the thread as well: a pre-cache count
  // that the ring cannot reach must not starve video.
  const bool dropped = queued <= before;
  if ((queued >= preCacheCount_.load() || dropped) && playState_.load() == 1) RunVideo(1);
  return result;
}

int32_t PlayMan::InputMotionFrame(const uint8_t* frame, int32_t length) {
  uint8_t type = 0;
  const bool hasRecord = FirstRecordType(frame, static_cast<size_t>(length), &type);
  if (hasRecord && zorv::IsRuleRecord(type)) {
    ZORV_MV_INFO info{};
    if (ZORV_PickMV(frame, static_cast<uint32_t>(length), &info) == ZORV_OK &&
        info.dataLength == RuleBlockCopy::kSize && info.data != nullptr) {
      ZORVAutoLock decode(&decodeLock_);  // the video thread pairs and draws with it
      std::memcpy(ruleBlock_.bytes, info.data, RuleBlockCopy::kSize);
    }
    return ZORV_OK;
  }
  if (motionRingMade_ == 0 && cache_.AllocMotion()) motionRingMade_ = 1;
  if (motionRingMade_ == 0) return ZORV_OK;
  return cache_.PushMotion(frame, length, 0);
}

int32_t PlayMan::SetPlayState(uint32_t state) {
  ZORVAutoLock lock(&playerLock_);
  if (state > 2) return ZORV_ERR_INVALID_ARG;
  if (state == 1) {
    // Stored first: a tick that looks at it after this plays.
    playState_.store(state);
    RunBoth(1);
    return ZORV_OK;
  }
  Halt(state);
  if (state == 2) StepOnePicture();
  return ZORV_OK;
}

void PlayMan::Halt(uint32_t state) {
  playState_.store(state);
  RunBoth(0);
  EndLeadWait();
  ZORVAutoLock out(&audioOutLock_);
  sound_->Stop();
}

// A step shows a picture: the lead-in frames queued before it (a step back's,
// not yet taken by the video thread) are decoded on the way, unshown, or the
// step would take one of them and show nothing new. A tick already under way
// finishes with its own frame first.
void PlayMan::StepOnePicture() {
  ZORVAutoLock take(&videoTakeLock_);
  ZORVAutoLock decode(&decodeLock_);
  PlayFrame frame;
  while (cache_.PopVideo(&frame)) {
    if (frame.show != 0) playTimeStamp_.store(frame.ts);
    DecodeVideoFrame(&frame);
    if (frame.show != 0) return;
  }
}

std::optional<uint32_t> PlayMan::ShownStamp() const {
  const int64_t stamp = shownStamp_.load();
  if (stamp == kNoneShown) return std::nullopt;
  return static_cast<uint32_t>(stamp);
}

int32_t PlayMan::ClearCache() {
  ZORVAutoLock lock(&playerLock_);
  cache_.ResetAudio();
  cache_.ResetVideo();
  {
    ZORVAutoLock out(&audioOutLock_);
    sound_->Clear();
  }
  display_->ClearSurfaces(0);
  playTimeStamp_.store(0);
  shownStamp_.store(kNoneShown);
  EndLeadWait();
  return ZORV_OK;
}

void PlayMan::EndLeadWait() {
  leadWaitGeneration_.fetch_add(1);
  leadWake_.Set();
}
