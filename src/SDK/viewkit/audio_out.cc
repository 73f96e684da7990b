#include "audio_out.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/performance_counter.h"

namespace {

int64_t Ticks() {
  int64_t count = 0;
  plat::QueryPerformanceCounter(&count);
  return count;
}

}  // namespace

AudioOut::AudioOut() = default;

AudioOut::~AudioOut() { Release(); }

bool AudioOut::SetWindow(plat::HWND window) {
  window_ = window;
  return true;
}

bool AudioOut::SetFormat(uint16_t channels, uint16_t bitsPerSample, uint32_t samplesPerSec) {
  // Without a buffer the same format tries again, so that a failed Create is
  // not taken for a working one.
  if (channels == channels_ && bitsPerSample == bitsPerSample_ && samplesPerSec == samplesPerSec_ && buffer_) {
    return true;
  }
  channels_ = channels;
  bitsPerSample_ = bitsPerSample;
  samplesPerSec_ = samplesPerSec;
  return Create(window_);
}

bool AudioOut::Create(plat::HWND window) {
  if (window == nullptr) return false;
  Release();
  const plat::WAVEFORMATEX format = plat::MakePcmFormat(channels_, bitsPerSample_, samplesPerSec_);
  if (!plat::Succeeded(plat::DirectSoundCreate(nullptr, &sound_, nullptr))) return false;
  if (!plat::Succeeded(sound_->SetCooperativeLevel(window, plat::DSSCL_NORMAL))) {
    Release();
    return false;
  }
  plat::DSBUFFERDESC description{};
  description.dwSize = sizeof description;
  description.dwFlags =
      plat::DSBCAPS_CTRLVOLUME | plat::DSBCAPS_GLOBALFOCUS | plat::DSBCAPS_GETCURRENTPOSITION2;
  description.dwBufferBytes = kBufferSeconds * format.nAvgBytesPerSec;
  description.lpwfxFormat = &format;
  if (!plat::Succeeded(sound_->CreateSoundBuffer(&description, &buffer_, nullptr))) {
    Release();
    return false;
  }
  bufferSize_ = description.dwBufferBytes;
  bytesPerSecond_ = format.nAvgBytesPerSec;
  Clear();
  buffer_->SetVolume(volume_);
  return true;
}

bool AudioOut::CopyAt(uint32_t offset, const uint8_t* pcm, uint32_t length) {
  void* part1 = nullptr;
  void* part2 = nullptr;
  uint32_t bytes1 = 0;
  uint32_t bytes2 = 0;
  if (!plat::Succeeded(buffer_->Lock(offset, length, &part1, &bytes1, &part2, &bytes2, 0))) return false;
  if (bytes1 < length && pcm != nullptr) {
    buffer_->Unlock(part1, 0, part2, 0);
    return false;
  }
  if (pcm != nullptr) {
    std::memcpy(part1, pcm, length);
    buffer_->Unlock(part1, length, nullptr, 0);
  } else {
    std::memset(part1, 0, bytes1);
    if (bytes2 > 0) std::memset(part2, 0, bytes2);
    buffer_->Unlock(part1, bytes1, part2, bytes2);
  }
  return true;
}

void AudioOut::FollowCursor() {
  uint32_t play = 0;
  if (!plat::Succeeded(buffer_->GetCurrentPosition(&play, nullptr)) || !playing_) return;
  const int64_t now = Ticks();
  const int64_t size = bufferSize_;
  const int64_t atLap = ((played_ % size) + size) % size;
  const int64_t moved = (play - atLap + size) % size;
  // The cursor's position tells how far it moved only modulo the buffer; the
  // time since the last read tells how many whole laps it made besides.
  const int64_t expected = (now - cursorReadAt_) * bytesPerSecond_ / plat::kPerformanceFrequency;
  const int64_t laps = expected > moved + size / 2 ? (expected - moved + size / 2) / size : 0;
  played_ += moved + laps * size;
  cursorReadAt_ = now;
}

void AudioOut::SilencePlayed() {
  if (!playing_) return;
  const int64_t from = std::max(silentUpTo_, written_ - static_cast<int64_t>(bufferSize_));
  const int64_t to = played_ - startOffset_;
  if (to <= from) return;
  const int64_t length = std::min<int64_t>(to - from, bufferSize_);
  CopyAt(static_cast<uint32_t>(from % bufferSize_), nullptr, static_cast<uint32_t>(length));
  silentUpTo_ = to;
}

void AudioOut::BeginPlaying() {
  startOffset_ = writeOffset_;
  playing_ = true;
  written_ = writeOffset_;
  played_ = 0;  // the pre-roll holds the cursor at 0
  silentUpTo_ = 0;
  cursorReadAt_ = Ticks();
  buffer_->Play(0, 0, plat::DSBPLAY_LOOPING);
}

void AudioOut::Write(const uint8_t* pcm, uint32_t length) {
  if (!buffer_ || length > bufferSize_) return;
  CheckBacklog();  // follows the cursor while playing
  // Data written behind the cursor would wait a whole lap: start afresh.
  if (playing_ && played_ > written_) Stop();
  if (playing_) {
    WriteWrapped(pcm, length);
    SilencePlayed();
    return;
  }
  // Pre-roll: collect from the write offset with the cursor held at 0.
  buffer_->SetCurrentPosition(0);
  void* part1 = nullptr;
  void* part2 = nullptr;
  uint32_t bytes1 = 0;
  uint32_t bytes2 = 0;
  if (plat::Succeeded(buffer_->Lock(writeOffset_, length, &part1, &bytes1, &part2, &bytes2, 0))) {
    if (bytes1 < length) {
      // The data would cross the end of the buffer.
      buffer_->Unlock(part1, 0, part2, 0);
      buffer_->Restore();
      return;
    }
    std::memcpy(part1, pcm, length);
    buffer_->Unlock(part1, length, nullptr, 0);
    writeOffset_ += length;
  } else {
    // Nothing copied, but the offset moves on all the same, round the end.
    writeOffset_ = length > bufferSize_ - writeOffset_ ? writeOffset_ + length - bufferSize_ : writeOffset_ + length;
  }
  if (writeOffset_ >= kPreRollBytes) BeginPlaying();
}

void AudioOut::WriteWrapped(const uint8_t* pcm, uint32_t length) {
  if (length <= bufferSize_ - writeOffset_) {
    CopyAt(writeOffset_, pcm, length);
    writeOffset_ += length;
    written_ += length;
    return;
  }
  // The data wraps: the cursor goes to the pre-roll's length behind where this
  // write ends. The pre-roll was measured at the end of the write that started
  // playing, so on a device of the exact rate the cursor is there already, and
  // only the drift of the last lap is played again or skipped.
  const uint32_t first = bufferSize_ - writeOffset_;
  const uint32_t rest = length - first;
  const uint32_t seat = (rest + bufferSize_ - startOffset_ % bufferSize_) % bufferSize_;
  buffer_->SetCurrentPosition(seat);
  played_ = written_ + length - startOffset_;
  cursorReadAt_ = Ticks();
  bool whole = true;
  if (first > 0) whole = CopyAt(writeOffset_, pcm, first);
  if (rest > 0 && whole) CopyAt(0, pcm + first, rest);
  writeOffset_ = rest;
  written_ += length;
}

bool AudioOut::CheckBacklog() {
  if (!buffer_ || !playing_) return true;
  FollowCursor();
  if (written_ - played_ <= static_cast<int64_t>(kBacklogSeconds) * bytesPerSecond_) return true;
  Stop();  // the data of the current write becomes a new pre-roll
  return false;
}

bool AudioOut::CheckUnderrun() {
  if (!buffer_ || !playing_) return true;
  FollowCursor();
  if (played_ > written_ && played_ < written_ + bytesPerSecond_) {
    Stop();
    return true;
  }
  SilencePlayed();
  return false;
}

void AudioOut::Stop() {
  if (playing_) {
    buffer_->Stop();
    Clear();
    buffer_->SetCurrentPosition(0);
    playing_ = false;
  }
  pausedMark_ = false;
  writeOffset_ = 0;
  startOffset_ = 0;
}

void AudioOut::Clear() {
  if (!buffer_) return;
  buffer_->Stop();
  playing_ = false;
  writeOffset_ = 0;
  buffer_->SetCurrentPosition(0);
  CopyAt(0, nullptr, bufferSize_);
}

void AudioOut::Resume() {
  if (!buffer_ || !playing_ || !pausedMark_) return;
  pausedMark_ = false;
  uint32_t play = 0;
  buffer_->GetCurrentPosition(&play, nullptr);
  buffer_->SetCurrentPosition(play);
  buffer_->Play(0, 0, plat::DSBPLAY_LOOPING);
}

bool AudioOut::SetVolume(int32_t volume) {
  if (buffer_) {
    if (!plat::Succeeded(buffer_->SetVolume(volume))) return false;
  }
  volume_ = volume;
  return true;
}

bool AudioOut::GetVolume(int32_t* volume) {
  if (volume == nullptr) return false;
  if (!buffer_) {
    *volume = volume_;
    return true;
  }
  if (!plat::Succeeded(buffer_->GetVolume(volume))) return false;
  volume_ = *volume;
  return true;
}

void AudioOut::Release() {
  Stop();
  if (sound_) {
    buffer_.reset();
    sound_.reset();
  }
}
