// PlayMan's settings, its display and sound operations, and the file
// operations it passes on to its file reader.
#include <cmath>

#include "play_man.h"
#include "zorv_errors.h"

int32_t PlayMan::SetPlaySpeed(float speed, float intervalMs, uint8_t adaptive) {
  ZORVAutoLock lock(&playerLock_);
  // Comparisons with NaN are false, so a NaN is left out as well.
  if (speed > 0.0f && std::isfinite(1.0f / speed)) speedFactor_.store(1.0f / speed);
  if (intervalMs > 0.0f) frameInterval_.store(intervalMs);
  adaptive_.store(adaptive);
  return ZORV_OK;
}

// A setting written under the player lock.
template <class T, class V>
int32_t PlayMan::StoreSetting(std::atomic<T>& setting, V value) {
  ZORVAutoLock lock(&playerLock_);
  setting.store(value);
  return ZORV_OK;
}

int32_t PlayMan::SetPreCacheCount(int32_t count) { return StoreSetting(preCacheCount_, count); }
int32_t PlayMan::SetAdjustPri(uint8_t videoMaster) { return StoreSetting(syncMaster_, videoMaster); }
int32_t PlayMan::SetAudio(uint8_t on) { return StoreSetting(audioOn_, on); }

int32_t PlayMan::SetVideoType(uint8_t type) {
  videoType_.store(type);
  return ZORV_OK;
}

int32_t PlayMan::SetVolume(int32_t volume) {
  ZORVAutoLock lock(&playerLock_);
  ZORVAutoLock out(&audioOutLock_);
  return sound_->SetVolume(volume) ? ZORV_OK : ZORV_ERR_GENERAL;
}

int32_t PlayMan::GetVolume(int32_t* volume) {
  ZORVAutoLock lock(&playerLock_);
  ZORVAutoLock out(&audioOutLock_);
  return sound_->GetVolume(volume) ? ZORV_OK : ZORV_ERR_GENERAL;
}

int32_t PlayMan::GetPlayTimeStamp(uint32_t* out) {
  if (out == nullptr) return ZORV_ERR_INVALID_ARG;
  *out = playTimeStamp_.load();
  return ZORV_OK;
}

int32_t PlayMan::GetAudioFrameCount(uint32_t* out) {
  if (out == nullptr) return ZORV_ERR_INVALID_ARG;
  *out = static_cast<uint32_t>(cache_.AudioCount());
  return ZORV_OK;
}

int32_t PlayMan::GetVideoFrameCount(uint32_t* out) {
  if (out == nullptr) return ZORV_ERR_INVALID_ARG;
  *out = static_cast<uint32_t>(cache_.VideoCount());
  return ZORV_OK;
}

RuleBlockCopy PlayMan::RuleBlock() {
  ZORVAutoLock decode(&decodeLock_);
  return ruleBlock_;
}

int32_t PlayMan::SetCacheProperty(uint8_t cont) {
  cache_.SetCacheProperty(cont);
  return ZORV_OK;
}

int32_t PlayMan::SetCacheSize(int32_t videoBytes, int32_t audioBytes) {
  const bool audio = cache_.SetAudioSize(audioBytes);
  const bool video = cache_.SetVideoSize(videoBytes);
  return audio && video ? ZORV_OK : ZORV_ERR_GENERAL;
}

int32_t PlayMan::ChangeDisplayWnd(plat::HWND window) {
  ZORVAutoLock lock(&playerLock_);
  window_.store(window);
  return display_->ChangeDisplayWnd(window);
}

int32_t PlayMan::RegOnDrawCallBack(ZORV_OnDrawCallBack callback, uint32_t user1, uint32_t user2) {
  return display_->RegOnDrawCallBack(callback, user1, user2);
}

int32_t PlayMan::SetPartDisplay(plat::HWND window, const plat::RECT* rect) {
  ZORVAutoLock lock(&playerLock_);
  return display_->SetPartDisplay(window, rect);
}

int32_t PlayMan::RepaintWindow() {
  ZORVAutoLock lock(&playerLock_);
  display_->Repaint();
  return ZORV_OK;
}

int32_t PlayMan::SetDrawMode(int32_t mode) { return display_->SetDrawMode(static_cast<uint32_t>(mode)); }

int32_t PlayMan::OpenFile(const char* const* paths, int32_t count, uint32_t* durationMs, uint8_t readerKind) {
  RunBoth(1);
  return fileReader_.OpenFile(paths, count, durationMs, readerKind);
}

int32_t PlayMan::SetRule(const uint8_t* frame, int32_t length) {
  InputStream(frame, length, 1, 1);
  return fileReader_.SetRule(frame, length < 0 ? 0 : static_cast<uint32_t>(length));
}

int32_t PlayMan::Play() {
  SetPlayState(1);
  return fileReader_.Play();
}

int32_t PlayMan::FastPlay(int32_t mode) {
  SetPlayState(1);
  return fileReader_.FastPlay(mode);
}

int32_t PlayMan::FastPlayBack() {
  SetPlayState(1);
  return fileReader_.FastPlayBack();
}

// A step back is a step like a step forwards: the play threads are parked
// first (a running video thread would show a frame queued before the step, or
// take the step's own frames while a step forwards that follows at once pops
// the rest), the reader's pump queues the lead-in frames and the picture
// before the one on screen, and this thread decodes them and shows that
// picture before it returns. Without a file the player just runs.
int32_t PlayMan::FrameBack() {
  if (!fileReader_.HasReader()) {
    SetPlayState(1);
    return fileReader_.FrameBack();
  }
  const std::optional<uint32_t> onScreen = ShownStamp();
  {
    ZORVAutoLock lock(&playerLock_);
    Halt(2);
  }
  const int32_t result = fileReader_.FrameBack(onScreen);
  // Up to a key group of decoding: without the player lock, as a video tick
  // decodes (the decode lock keeps the decoder, the ring lock the ring).
  StepOnePicture();
  return result;
}

int32_t PlayMan::FrameGO() {
  const int32_t result = fileReader_.FrameGO();
  SetPlayState(2);
  return result;
}

int32_t PlayMan::Resume() {
  SetPlayState(1);
  {
    ZORVAutoLock out(&audioOutLock_);
    sound_->Resume();
  }
  return fileReader_.Resume();
}

int32_t PlayMan::Pause() {
  SetPlayState(0);
  return fileReader_.Pause();
}

int32_t PlayMan::Stop() {
  EndLeadWait();  // the frame held for the audio is shown now, not after the stop
  return fileReader_.Stop();
}

int32_t PlayMan::Seek(float fraction) { return fileReader_.Seek(fraction); }
int32_t PlayMan::SetPlayPosition(uint32_t positionMs) { return fileReader_.SetPosition(positionMs); }
int32_t PlayMan::GetPlayPosition(uint32_t* positionMs) { return fileReader_.GetPosition(positionMs); }

int32_t PlayMan::GetFileInfo(uint32_t* durationMs, uint32_t* totalBytes) {
  return fileReader_.GetFileInfo(durationMs, totalBytes);
}

int32_t PlayMan::GetTimeLine(ZORV_TIME_SEG** segments, uint32_t* bytes) {
  return fileReader_.GetTimeLine(segments, bytes);
}

int32_t PlayMan::SetFastSearch(int32_t flag, const ZORV_FAST_SEARCH* area, int32_t spare) {
  return fileReader_.SetFastSearch(flag, area, spare);
}

int32_t PlayMan::GetFirstRule(uint8_t** frame, uint32_t* size) { return fileReader_.GetFirstRule(frame, size); }
int32_t PlayMan::GetNextRule(uint8_t** frame, uint32_t* size) { return fileReader_.GetNextRule(frame, size); }
int32_t PlayMan::SetPlayLoop(uint8_t loop) { return fileReader_.SetLoop(loop); }
int32_t PlayMan::CloseFile() { return fileReader_.CloseFile(); }

int32_t PlayMan::RegPlayStatusMsg(ZORV_PlayStatusMsgCB callback, uint32_t user1, uint32_t user2) {
  return fileReader_.RegPlayStatusMsg(callback, user1, user2);
}
