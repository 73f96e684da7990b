// The two play ticks of PlayMan and the decoding of one frame for each. What
// a tick decides is in play_pacing; here it is applied.
#include <algorithm>

#include "ZORV_MediaKit.h"
#include "play_man.h"
#include "timing.h"
#include "zorv_errors.h"

using zorv::pacing::NextTick;
using zorv::pacing::TickDecision;
using zorv::pacing::VideoSyncAction;

namespace {

// A leading frame's wait looks at the play time stamp this often.
constexpr uint32_t kLeadWaitSliceMs = 10;

}  // namespace

zorv::pacing::PaceSettings PlayMan::Settings() const {
  return {speedFactor_.load(), frameInterval_.load(), adaptive_.load() != 0};
}

zorv::pacing::SyncState PlayMan::Sync() const {
  return {syncMaster_.load() != 0, clockSet_.load() != 0, playTimeStamp_.load()};
}

const PlayMan::TickControls PlayMan::kVideoControls{&xPlayThread::RunVideo, &xPlayThread::WakeVideo,
                                                   &xPlayThread::ArmVideoTimer, &PlayMan::ParkVideo};
const PlayMan::TickControls PlayMan::kAudioControls{&xPlayThread::RunAudio, &xPlayThread::WakeAudio,
                                                   &xPlayThread::ArmAudioTimer, &PlayMan::ParkAudio};

// Whatever a tick throws, its thread ticks again after the frame interval.
uint32_t PlayMan::GuardedTick(const TickControls& lane, void (PlayMan::*tick)()) {
  try {
    (this->*tick)();
  } catch (...) {
    (this->*lane.arm)(frameInterval_.load());
  }
  return 0;
}

uint32_t PlayMan::VideoTick() { return GuardedTick(kVideoControls, &PlayMan::RunVideoTick); }
uint32_t PlayMan::AudioTick() { return GuardedTick(kAudioControls, &PlayMan::RunAudioTick); }

void PlayMan::Apply(const TickControls& lane, const TickDecision& d) {
  if (d.next == NextTick::kFireNow) {
    (this->*lane.wake)();
    return;
  }
  if (d.next == NextTick::kPark) (this->*lane.park)();
  (this->*lane.arm)(d.delayMs);
}

// A frame that arrived between the empty pop and the park would find its
// wake-up undone; looking at the ring again after parking catches it.
void PlayMan::ParkVideo() {
  RunVideo(0);
  if (playState_.load() == 1 && cache_.VideoCount() >= std::max(preCacheCount_.load(), 1)) RunVideo(1);
}

void PlayMan::ParkAudio() {
  {
    ZORVAutoLock out(&audioOutLock_);
    sound_->Stop();
  }
  RunAudio(0);
  if (playState_.load() == 1 && cache_.AudioCount() > 0) RunAudio(1);
}

// A tick while the player is paused or stepping takes no frame: its thread
// parks (something may have let it run, an OpenFile for one), and its next
// tick follows at once when a play mode lets it run again. SetPlayState
// stores the state before it opens the run events, so a play mode that comes
// between the first look and the park is seen by the second.
bool PlayMan::Playing(const TickControls& lane) {
  if (playState_.load() == 1) return true;
  (this->*lane.run)(0);
  (this->*lane.wake)();
  if (playState_.load() == 1) (this->*lane.run)(1);
  return false;
}

void PlayMan::RunVideoTick() {
  if (!Playing(kVideoControls)) return;
  const uint32_t t0 = NowMs();
  ZORVAutoLock take(&videoTakeLock_);
  PlayFrame frame;
  if (!cache_.PopVideo(&frame)) {
    Apply(kVideoControls, zorv::pacing::VideoRingEmpty(Settings()));
    return;
  }
  if (syncMaster_.load() != 0) {
    clockSet_.store(1);
    playTimeStamp_.store(frame.ts);
  } else {
    const zorv::pacing::VideoSync sync = zorv::pacing::DecideVideoSync(Sync(), frame);
    if (sync.action == VideoSyncAction::kSkip) {
      cache_.SkipToKeyFrame();  // the popped frame goes with them, undecoded
      WakeVideo();
      return;
    }
    if (sync.action == VideoSyncAction::kWait) WaitForAudio(frame.ts, sync.waitMs);
  }
  DecodeVideoFrame(&frame);
  take.Unlock();
  Apply(kVideoControls, zorv::pacing::VideoPace(frame, NowMs() - t0, Settings()));
}

void PlayMan::WaitForAudio(uint32_t frameTs, uint32_t waitMs) {
  const uint32_t generation = leadWaitGeneration_.load();
  const uint32_t start = NowMs();
  for (;;) {
    const uint32_t waited = NowMs() - start;
    if (closing_.load() || playState_.load() != 1 || leadWaitGeneration_.load() != generation ||
        syncMaster_.load() != 0 || zorv::pacing::LeadWaitOver(frameTs, playTimeStamp_.load(), waited, waitMs)) {
      return;
    }
    plat::WaitForSingleObject(leadWake_, std::min(kLeadWaitSliceMs, waitMs - waited));
  }
}

void PlayMan::RunAudioTick() {
  if (!Playing(kAudioControls)) return;
  const uint32_t t0 = NowMs();
  PlayFrame frame;
  if (!cache_.PopAudio(&frame)) {
    Apply(kAudioControls, zorv::pacing::AudioRingEmpty(emptyAudioTicks_.fetch_add(1) + 1, Settings()));
    return;
  }
  DecodeAudioFrame(&frame);
  Apply(kAudioControls, zorv::pacing::AudioPace(frame, NowMs() - t0, Settings()));
}

int32_t PlayMan::DecodeVideoFrame(PlayFrame* frame) {
  ZORVAutoLock decode(&decodeLock_);
  int32_t result = ZORV_OK;
  if (videoDecoder_ != nullptr) {
    result = ZORV_VideoDec_Decode(videoDecoder_, frame->data, static_cast<int32_t>(frame->length), &picture_);
  }
  if (result != ZORV_OK || frame->show == 0 || picture_.data == nullptr) return result;
  if (picture_.width != displayWidth_ || picture_.height != displayHeight_) {
    // Opened on the first picture and again on every change of size; a
    // failed open is tried again with the next picture.
    displayWidth_ = 0;
    displayHeight_ = 0;
    result = display_->Open(window_.load(), picture_.width, picture_.height);
    if (result < 0) return result;
    displayWidth_ = picture_.width;
    displayHeight_ = picture_.height;
  }
  ZORV_MV_INFO info{};
  const ZORV_MV_INFO* motion = PairMotion(frame->ts, &info);
  display_->ShowFrame(picture_.data, picture_.width, picture_.height, ruleBlock_.Block(), motion);
  shownStamp_.store(frame->ts);
  return result;
}

// The current motion frame moves on when it lies outside the rule's event
// window around the picture, or, while more are queued, by one per picture.
const ZORV_MV_INFO* PlayMan::PairMotion(uint32_t videoTs, ZORV_MV_INFO* info) {
  const uint32_t window = ruleBlock_.EventWindow();
  if (motion_.data == nullptr || motion_.length == 0) {
    PopMotionFrame();
  } else if (motion_.ts + window < videoTs || motion_.ts > videoTs + window) {
    PopMotionFrame();
  } else if (cache_.MotionCount() > 1) {
    PopMotionFrame();
  }
  if (motion_.data == nullptr || motion_.ts > videoTs || videoTs >= motion_.ts + window) return nullptr;
  if (ZORV_PickMV(motion_.data, motion_.length, info) != ZORV_OK) return nullptr;
  return info;
}

void PlayMan::PopMotionFrame() {
  if (cache_.MotionCount() == 0) return;  // the current one stays
  PlayFrame next;
  // A pop that fails now may have lost the output buffer the current one lay in.
  motion_ = cache_.PopMotion(&next) ? next : PlayFrame{};
}

int32_t PlayMan::DecodeAudioFrame(PlayFrame* frame) {
  ZORV_AUDIO_FRAME pcm{};
  if (audioDecoder_ == nullptr) return ZORV_OK;
  const int32_t result =
      ZORV_AudioDec_Decode(audioDecoder_, frame->data, static_cast<int32_t>(frame->length), &pcm);
  if (result != ZORV_OK) return result;
  {
    ZORVAutoLock out(&audioOutLock_);
    if (!sound_->SetFormat(pcm.channels, pcm.bitsPerSample, pcm.sampleRate)) return result;
  }
  const uint8_t* data = pcm.data;
  uint32_t length = pcm.length;
  bool play = true;
  if (syncMaster_.load() == 0) {
    clockSet_.store(1);
    playTimeStamp_.store(frame->ts);
  } else {
    const zorv::pacing::AudioTrim trim =
        zorv::pacing::DecideAudioTrim(Sync(), *frame, pcm.sampleRate, pcm.channels, pcm.bitsPerSample);
    if (trim.trim) {
      if (length <= trim.dropBytes) {
        play = false;
      } else {
        data += trim.dropBytes;
        length -= trim.dropBytes;
      }
      frame->ts += trim.lagMs;  // the tick paces on from the play time stamp
    }
  }
  emptyAudioTicks_.store(0);
  ZORVAutoLock out(&audioOutLock_);
  if (play) sound_->Write(data, length);
  else sound_->CheckUnderrun();
  return result;
}
