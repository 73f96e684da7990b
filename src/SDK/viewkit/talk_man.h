// TalkMan: the PC's end of a two-way talk with a device. Audio frames the
// device sends are decoded and played through an AudioOut of its own; a
// looping capture buffer runs on the default audio input, in a PCM format the
// application gives (Start) or, in follow mode, that of the received audio,
// and wakes a capture thread 25 times a pass. What is captured goes nowhere:
// the registered callback is kept and never called.
//
// One lock guards the capture buffer's creation and release, the decoder, the
// callback, the volume and the received audio. The capture thread also stops
// the received audio once it has played out, so that a talk that ends goes
// silent instead of looping the sound buffer's old contents.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ZORV_ViewKit.h"
#include "audio_out.h"
#include "platform/sound/dsound_capture.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/thread.h"
#include "zorv_lock.h"

class TalkMan {
 public:
  static constexpr uint32_t kNotifyCount = 25;
  static constexpr uint32_t kNotifyBlockBytes = 1024;
  static constexpr uint32_t kCaptureBufferBytes = kNotifyCount * kNotifyBlockBytes;
  // How often the capture thread looks whether the received audio played out.
  static constexpr uint32_t kPlayedOutCheckMs = 50;

  struct PcmFormat {
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    uint32_t samplesPerSec = 0;
    bool operator==(const PcmFormat&) const = default;
  };

  // Initialises COM for the calling thread.
  TalkMan();
  // Release, then undoes the COM initialisation on the calling thread.
  ~TalkMan();
  TalkMan(const TalkMan&) = delete;
  TalkMan& operator=(const TalkMan&) = delete;

  // The window for the received audio's output; set before Open.
  void SetWindow(plat::HWND window) { window_ = window; }
  // Opens the default capture device and starts the capture thread: 0, or a
  // negative result (no device, no thread) after releasing what it made.
  int32_t Open();
  void Release();

  // Null: follow the received audio. The format of the running capture: follow
  // too, capture left alone. Another: capture in it, or when the device
  // refuses it, follow. Always 0.
  int32_t Start(const plat::WAVEFORMATEX* format);
  int32_t StartCapture(uint16_t channels, uint16_t bitsPerSample, uint32_t samplesPerSec);
  // Stops and releases the capture buffer, and the received audio with it;
  // -1 without a capture device or when the buffer does not stop.
  int32_t StopCapture();
  plat::HRESULT SetNotifications();
  int32_t StartCaptureThread();
  void StopCaptureThread();

  // Decodes and plays one received audio frame; 0 whatever became of it.
  int32_t SendToPCData(const uint8_t* frame, int32_t length);
  int32_t RegCaptureDataCB(ZORV_CaptureDataCB callback, uint32_t user1, uint32_t user2);
  int32_t SetVolume(int32_t volume);
  int32_t GetVolume(int32_t* volume);

  // What tests look at.
  bool Following();
  PcmFormat CaptureFormat();
  uint64_t CaptureWakeups() const { return wakeups_.load(); }

 private:
  uint32_t CaptureLoop();
  int32_t OnCaptureData();
  // Stops the received audio once it has played out.
  void CheckPlayedOut();

  // The capture thread.
  std::atomic<bool> run_{false};
  std::unique_ptr<plat::Thread> thread_;
  std::unique_ptr<plat::Event> stopEvent_;  // manual reset
  plat::Event audioEvent_{false, false};     // the received audio started playing
  std::atomic<uint64_t> wakeups_{0};

  std::unique_ptr<plat::DirectSoundCapture> capture_;
  std::unique_ptr<plat::DirectSoundCaptureBuffer> captureBuffer_;
  std::unique_ptr<plat::DirectSoundNotify> notify_;
  std::unique_ptr<plat::Event> notifyEvent_;  // auto reset, set at every position
  plat::DSBPOSITIONNOTIFY positions_[kNotifyCount] = {};

  ZORVCritSec lock_;
  // Guarded by the lock.
  bool capturing_ = false;
  bool follow_ = false;
  PcmFormat captureFormat_;  // all 0 while no capture runs
  // The last format the device refused, tried again only once the received
  // format has changed: every retry would stop the received audio.
  PcmFormat refusedFormat_;
  ZORV_CaptureDataCB callback_ = nullptr;
  uint32_t user1_ = 0;
  uint32_t user2_ = 0;
  void* decoder_ = nullptr;
  bool audioPlaying_ = false;

  plat::HWND window_ = nullptr;
  AudioOut audio_;
};
