/*
 * Runs a two-way talk channel. The microphone is captured through a DirectSound capture buffer
 * whose notifications wake a capture thread, and decoded audio received from the other side plays
 * through audio_. Open creates the capture device and the thread, and Release tears both down.
 * Start either picks a capture format or, with no format, sets follow_, so that SendToPCData
 * restarts capture in each received frame's format. One lock_ guards the formats, the decoder,
 * audio_ and the flags that CaptureLoop reads.
 */
#include "talk_man.h"

#include "ZORV_MediaKit.h"
#include "platform/win32/com.h"
#include "platform/win32/waitable.h"

TalkMan::TalkMan() { plat::CoInitialize(nullptr); }

TalkMan::~TalkMan() {
  Release();
  plat::CoUninitialize();
}

int32_t TalkMan::Open() {
  Release();
  notifyEvent_ = std::make_unique<plat::Event>(false, false);
  const plat::HRESULT created = plat::DirectSoundCaptureCreate(nullptr, &capture_, nullptr);
  if (!plat::Succeeded(created)) {
    Release();
    // The failed create's HRESULT is returned as the result.
    return created;
  }
  if (StartCaptureThread() != 0) {
    Release();
    return -1;
  }
  ZORVAutoLock lock(&lock_);
  audio_.SetWindow(window_);
  follow_ = false;
  captureFormat_ = {};
  refusedFormat_ = {};
  return 0;
}

// Capture is stopped and the thread joined before the decoder, device and notify event go, so the
// loop never waits on an event that is being destroyed.
void TalkMan::Release() {
  StopCapture();
  StopCaptureThread();
  {
    ZORVAutoLock lock(&lock_);
    if (decoder_ != nullptr) {
      ZORV_AudioEnc_Release(decoder_);  // releases any audio codec handle
      decoder_ = nullptr;
    }
  }
  capture_.reset();
  notifyEvent_.reset();
}

int32_t TalkMan::StartCaptureThread() {
  StopCaptureThread();
  run_ = true;
  stopEvent_ = std::make_unique<plat::Event>(true, false);
  thread_ = std::make_unique<plat::Thread>([this] { return CaptureLoop(); });
  if (!thread_->Started()) {
    // Clearing these makes a later StopCaptureThread a no-op.
    run_ = false;
    thread_.reset();
    stopEvent_.reset();
    return -1;
  }
  return 0;
}

void TalkMan::StopCaptureThread() {
  // Cleared before the stop event is set, so the loop also ends if it is between waits.
  run_ = false;
  if (!thread_) return;
  stopEvent_->Set();
  thread_->Join();
  thread_.reset();
  stopEvent_.reset();
}

uint32_t TalkMan::CaptureLoop() {
  try {
    while (run_) {
      bool checking;
      {
        ZORVAutoLock lock(&lock_);
        // Read under the lock and released before the wait, so senders are not blocked while the
        // thread waits.
        checking = audioPlaying_;
      }
      const plat::WaitResult woke = plat::WaitForMultipleObjects(
          {notifyEvent_.get(), stopEvent_.get(), &audioEvent_}, false,
          checking ? kPlayedOutCheckMs : plat::kInfinite);
      if (woke.status == plat::WaitStatus::kFailed) break;
      if (woke.status == plat::WaitStatus::kTimeout) {
        CheckPlayedOut();
      } else if (woke.index == 0) {
        wakeups_++;
        // A negative result ends the loop after this pass.
        if (OnCaptureData() < 0) run_ = false;
      } else if (woke.index == 1) {
        break;
      }
      // The audio event only makes the loop look at the received audio again.
    }
  } catch (...) {
  }
  return 0;
}

int32_t TalkMan::OnCaptureData() { return 0; }

void TalkMan::CheckPlayedOut() {
  ZORVAutoLock lock(&lock_);
  // Clearing the flag makes the next wait untimed again, until SendToPCData sets it.
  if (audioPlaying_ && audio_.CheckUnderrun()) audioPlaying_ = false;
}

int32_t TalkMan::Start(const plat::WAVEFORMATEX* format) {
  ZORVAutoLock lock(&lock_);
  if (format == nullptr) {
    follow_ = true;
    return 0;
  }
  const PcmFormat wanted{format->nChannels, format->wBitsPerSample, format->nSamplesPerSec};
  // Already capturing in this format, so there is nothing to restart.
  if (capturing_ && wanted == captureFormat_) {
    follow_ = true;
    return 0;
  }
  // If capture in the asked-for format fails, the channel falls back to following the received
  // format; the result is 0 either way.
  if (StartCapture(wanted.channels, wanted.bitsPerSample, wanted.samplesPerSec) != 0) follow_ = true;
  return 0;
}

int32_t TalkMan::StartCapture(uint16_t channels, uint16_t bitsPerSample, uint32_t samplesPerSec) {
  if (!capture_) return -1;
  // StopCapture takes the lock itself, so it runs before the lock here.
  StopCapture();
  ZORVAutoLock lock(&lock_);
  const PcmFormat wanted{channels, bitsPerSample, samplesPerSec};
  const plat::WAVEFORMATEX format = plat::MakePcmFormat(channels, bitsPerSample, samplesPerSec);
  plat::DSCBUFFERDESC description{};
  description.dwSize = sizeof description;
  description.dwBufferBytes = kCaptureBufferBytes;
  description.lpwfxFormat = &format;
  plat::HRESULT result = capture_->CreateCaptureBuffer(&description, &captureBuffer_, nullptr);
  if (plat::Succeeded(result)) result = SetNotifications();
  if (plat::Succeeded(result)) result = captureBuffer_->Start(plat::DSCBSTART_LOOPING);
  if (!plat::Succeeded(result)) {
    // The lock is dropped for StopCapture, which clears the half-made buffer. The format is then
    // recorded as refused, so SendToPCData does not retry it on every frame.
    lock.Unlock();
    StopCapture();
    ZORVAutoLock again(&lock_);
    refusedFormat_ = wanted;
    return result;
  }
  capturing_ = true;
  captureFormat_ = wanted;
  refusedFormat_ = {};
  return 0;
}

plat::HRESULT TalkMan::SetNotifications() {
  ZORVAutoLock lock(&lock_);
  if (!captureBuffer_) return plat::DSERR_INVALIDCALL;
  const plat::HRESULT queried = captureBuffer_->QueryNotify(&notify_);
  if (!plat::Succeeded(queried)) return queried;
  for (uint32_t i = 0; i < kNotifyCount; ++i) {
    // Each notification sits on the last byte of its block: block k fires at (k+1) x
    // kNotifyBlockBytes - 1, and all of them signal notifyEvent_.
    positions_[i] = {kNotifyBlockBytes - 1 + i * kNotifyBlockBytes, notifyEvent_.get()};
  }
  return notify_->SetNotificationPositions(kNotifyCount, positions_);
}

int32_t TalkMan::StopCapture() {
  ZORVAutoLock lock(&lock_);
  if (!capture_) return -1;
  // If Stop fails, the buffer and its state are left as they are.
  if (capturing_ && !plat::Succeeded(captureBuffer_->Stop())) return -1;
  notify_.reset();
  captureBuffer_.reset();
  audio_.Stop();  // the received audio stops too, until the next frame
  audioPlaying_ = false;
  capturing_ = false;
  captureFormat_ = {};
  return 0;
}

int32_t TalkMan::SendToPCData(const uint8_t* frame, int32_t length) {
  // The decoder's output lies in its work buffer: made, used and read under
  // the lock, so two senders neither make two decoders nor share one at once.
  ZORVAutoLock lock(&lock_);
  // A failed init leaves decoder_ null, so the next frame tries again.
  if (decoder_ == nullptr && ZORV_AudioDec_Init(&decoder_) != 0) decoder_ = nullptr;
  ZORV_AUDIO_FRAME decoded{};
  // Frames that cannot be decoded are dropped, and the result is still 0.
  if (decoder_ == nullptr || ZORV_AudioDec_Decode(decoder_, frame, length, &decoded) != 0) return 0;
  const PcmFormat received{decoded.channels, decoded.bitsPerSample, decoded.sampleRate};
  // Capture restarts only when the received format is neither the current one nor the one last
  // refused.
  if (follow_ && received != captureFormat_ && received != refusedFormat_) {
    StartCapture(received.channels, received.bitsPerSample, received.samplesPerSec);
  }
  if (audio_.SetFormat(received.channels, received.bitsPerSample, received.samplesPerSec)) {
    audio_.Write(decoded.data, decoded.length);
    if (!audioPlaying_) {
      audioPlaying_ = true;
      // Wakes the capture loop so that it switches to timed waits and watches for the audio
      // running out.
      audioEvent_.Set();
    }
  }
  return 0;
}

int32_t TalkMan::RegCaptureDataCB(ZORV_CaptureDataCB callback, uint32_t user1, uint32_t user2) {
  ZORVAutoLock lock(&lock_);
  callback_ = callback;
  user1_ = user1;
  user2_ = user2;
  return 0;
}

int32_t TalkMan::SetVolume(int32_t volume) {
  ZORVAutoLock lock(&lock_);
  return audio_.SetVolume(volume) ? 0 : -1;
}

int32_t TalkMan::GetVolume(int32_t* volume) {
  ZORVAutoLock lock(&lock_);
  return audio_.GetVolume(volume) ? 0 : -1;
}

bool TalkMan::Following() {
  ZORVAutoLock lock(&lock_);
  return follow_;
}

TalkMan::PcmFormat TalkMan::CaptureFormat() {
  ZORVAutoLock lock(&lock_);
  return captureFormat_;
}
