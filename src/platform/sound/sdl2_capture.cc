// SDL2 capture: one SDL capture device per buffer, in its format and running
// from the start; its callback moves the capture cursor by what the device
// delivered while the buffer captures.
#include <mutex>

#include "platform/sound/sdl2_audio.h"

namespace plat::sound {

namespace {

class SdlCaptureStream final : public CaptureStream {
 public:
  explicit SdlCaptureStream(CaptureBuffer& buffer) : buffer_(buffer) {}
  ~SdlCaptureStream() override {
    if (device_ != 0) CloseSdlDevice(device_);
  }

  HRESULT Open() {
    if (!audio_.ok()) return DSERR_NODRIVER;
    SDL_AudioSpec obtained{};
    device_ = OpenSdlDevice(true, buffer_.format, &SdlCaptureStream::Callback, this, &obtained);
    if (device_ == 0) return DSERR_BADFORMAT;
    deviceFrameBytes_ = SDL_AUDIO_BITSIZE(obtained.format) / 8 * obtained.channels;
    SDL_PauseAudioDevice(device_, 0);
    return DS_OK;
  }

 private:
  static void Callback(void* user, Uint8*, int len) {
    static_cast<SdlCaptureStream*>(user)->Captured(static_cast<uint32_t>(len));
  }

  void Captured(uint32_t len) {
    std::lock_guard<std::mutex> lock(buffer_.mutex);
    if (buffer_.capturing) buffer_.Advance(static_cast<uint64_t>(len / deviceFrameBytes_) * buffer_.format.nBlockAlign);
  }

  CaptureBuffer& buffer_;
  SdlAudio audio_;
  SDL_AudioDeviceID device_ = 0;
  uint32_t deviceFrameBytes_ = 1;
};

using SdlCaptureDevice = SdlDevice<CaptureDevice, SdlCaptureStream, CaptureBuffer>;

}  // namespace

std::unique_ptr<CaptureDevice> OpenSdlCapture() { return OpenIfProbed<SdlCaptureDevice>(true, false); }

}  // namespace plat::sound
