// SDL2 audio: one SDL device per buffer, opened in the buffer's format and
// run from the start. The output callback copies from the play cursor on and
// moves it, with the buffer's volume as gain; the capture callback moves the
// capture cursor by what the device delivered. 24-bit PCM goes to and from
// SDL as 32-bit samples.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/sound/sound_backend.h"

namespace plat::sound {

namespace {

std::mutex g_sdlMutex;  // SDL's audio set-up calls are not thread-safe

// One reference to SDL's audio subsystem (SDL counts them).
class SdlAudio {
 public:
  SdlAudio() {
    std::lock_guard<std::mutex> lock(g_sdlMutex);
    ok_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  }
  ~SdlAudio() {
    std::lock_guard<std::mutex> lock(g_sdlMutex);
    if (ok_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  SdlAudio(const SdlAudio&) = delete;
  SdlAudio& operator=(const SdlAudio&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

SDL_AudioFormat SdlFormat(uint16_t bits) {
  switch (bits) {
    case 8: return AUDIO_U8;
    case 16: return AUDIO_S16LSB;
    default: return AUDIO_S32LSB;  // 24 and 32
  }
}

// The power of two of sample frames that first reaches 10 ms.
uint16_t PeriodFrames(uint32_t rate) {
  uint32_t frames = 16;
  while (frames < 4096 && frames * 100 < rate) frames *= 2;
  return static_cast<uint16_t>(frames);
}

// Opens the default device of one direction in the format, or returns 0.
SDL_AudioDeviceID OpenDevice(bool capture, const WAVEFORMATEX& f, SDL_AudioCallback callback, void* user,
                             SDL_AudioSpec* obtained) {
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(f.nSamplesPerSec);
  want.format = SdlFormat(f.wBitsPerSample);
  want.channels = static_cast<Uint8>(f.nChannels);
  want.samples = PeriodFrames(f.nSamplesPerSec);
  want.callback = callback;
  want.userdata = user;
  std::lock_guard<std::mutex> lock(g_sdlMutex);
  return SDL_OpenAudioDevice(nullptr, capture ? 1 : 0, &want, obtained, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
}

void CloseDevice(SDL_AudioDeviceID device) {
  std::lock_guard<std::mutex> lock(g_sdlMutex);
  SDL_CloseAudioDevice(device);  // waits for a running callback
}

// True when a device of that direction opens at all.
bool ProbeDevice(bool capture) {
  const WAVEFORMATEX f = MakePcmFormat(1, 16, 8000);
  SDL_AudioSpec obtained{};
  const SDL_AudioDeviceID device = OpenDevice(capture, f, nullptr, nullptr, &obtained);
  if (device == 0) return false;
  CloseDevice(device);
  return true;
}

// DirectSound volume (hundredths of a decibel) as a 16.16 gain.
int64_t GainQ16(int32_t volume) {
  return std::llround(65536.0 * std::pow(10.0, static_cast<double>(volume) / 2000.0));
}

void ApplyGain(uint8_t* data, size_t bytes, SDL_AudioFormat format, int32_t volume) {
  if (volume >= 0) return;
  const int64_t gain = GainQ16(volume);
  if (format == AUDIO_U8) {
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(((data[i] - 128) * gain >> 16) + 128);
  } else if (format == AUDIO_S16LSB) {
    for (size_t i = 0; i + 2 <= bytes; i += 2) {
      int16_t s;
      std::memcpy(&s, data + i, 2);
      s = static_cast<int16_t>(s * gain >> 16);
      std::memcpy(data + i, &s, 2);
    }
  } else {
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
      int32_t s;
      std::memcpy(&s, data + i, 4);
      s = static_cast<int32_t>(s * gain >> 16);
      std::memcpy(data + i, &s, 4);
    }
  }
}

// 24-bit little-endian samples to 32-bit ones, the low byte zero.
void Widen24(const uint8_t* in, size_t samples, uint8_t* out) {
  for (size_t i = 0; i < samples; ++i) {
    out[4 * i] = 0;
    std::memcpy(out + 4 * i + 1, in + 3 * i, 3);
  }
}

class SdlOutputStream final : public OutputStream {
 public:
  explicit SdlOutputStream(OutputBuffer& buffer) : buffer_(buffer) {}
  ~SdlOutputStream() override {
    if (device_ != 0) CloseDevice(device_);
  }

  HRESULT Open() {
    if (!audio_.ok()) return DSERR_NODRIVER;
    SDL_AudioSpec obtained{};
    device_ = OpenDevice(false, buffer_.format, &SdlOutputStream::Callback, this, &obtained);
    if (device_ == 0) return DSERR_BADFORMAT;
    deviceFormat_ = obtained.format;
    deviceFrameBytes_ = SDL_AUDIO_BITSIZE(obtained.format) / 8 * obtained.channels;
    const uint32_t align = buffer_.format.nBlockAlign;
    lead_ = std::min<uint32_t>(obtained.samples * align, buffer_.size - align);
    if (buffer_.format.wBitsPerSample == 24) scratch_.resize(static_cast<size_t>(obtained.samples) * align);
    SDL_PauseAudioDevice(device_, 0);
    return DS_OK;
  }

  uint32_t WriteLead() const override { return lead_; }

 private:
  static void Callback(void* user, Uint8* out, int len) {
    static_cast<SdlOutputStream*>(user)->Fill(out, static_cast<uint32_t>(len));
  }

  void Fill(uint8_t* out, uint32_t len) {
    OutputBuffer& b = buffer_;
    const uint32_t frames = len / deviceFrameBytes_;
    const uint32_t bytes = frames * b.format.nBlockAlign;
    const bool widen = b.format.wBitsPerSample == 24;
    int32_t volume = 0;
    {
      std::lock_guard<std::mutex> lock(b.mutex);
      if (!b.playing || b.lost) {
        std::memset(out, deviceFormat_ == AUDIO_U8 ? 0x80 : 0, len);
        return;
      }
      volume = b.volume;
      if (widen && scratch_.size() < bytes) scratch_.resize(bytes);
      uint8_t* into = widen ? scratch_.data() : out;
      for (uint32_t done = 0; done < bytes;) {
        const uint32_t chunk = std::min(bytes - done, b.size);
        b.PlayInto(into + done, chunk);
        done += chunk;
      }
    }
    if (widen) Widen24(scratch_.data(), bytes / 3, out);
    const uint32_t filled = frames * deviceFrameBytes_;
    if (filled < len) std::memset(out + filled, 0, len - filled);
    ApplyGain(out, filled, deviceFormat_, volume);
  }

  OutputBuffer& buffer_;
  SdlAudio audio_;  // held as long as the device
  SDL_AudioDeviceID device_ = 0;
  SDL_AudioFormat deviceFormat_ = AUDIO_S16LSB;
  uint32_t deviceFrameBytes_ = 1;
  uint32_t lead_ = 0;
  std::vector<uint8_t> scratch_;  // the callback's, for 24-bit buffers
};

class SdlCaptureStream final : public CaptureStream {
 public:
  explicit SdlCaptureStream(CaptureBuffer& buffer) : buffer_(buffer) {}
  ~SdlCaptureStream() override {
    if (device_ != 0) CloseDevice(device_);
  }

  HRESULT Open() {
    if (!audio_.ok()) return DSERR_NODRIVER;
    SDL_AudioSpec obtained{};
    device_ = OpenDevice(true, buffer_.format, &SdlCaptureStream::Callback, this, &obtained);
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
    std::vector<Event*> due;
    {
      std::lock_guard<std::mutex> lock(buffer_.mutex);
      if (!buffer_.capturing) return;
      buffer_.Advance(static_cast<uint64_t>(len / deviceFrameBytes_) * buffer_.format.nBlockAlign, &due);
    }
    for (Event* e : due) e->Set();
  }

  CaptureBuffer& buffer_;
  SdlAudio audio_;
  SDL_AudioDeviceID device_ = 0;
  uint32_t deviceFrameBytes_ = 1;
};

// A DirectSound or DirectSoundCapture object: it holds SDL's audio subsystem
// and opens one SDL device per buffer.
template <typename Device, typename Stream, typename Buffer>
class SdlDevice final : public Device {
 public:
  HRESULT OpenStream(Buffer& buffer) override {
    auto stream = std::make_unique<Stream>(buffer);
    const HRESULT result = stream->Open();
    if (Succeeded(result)) buffer.stream = std::move(stream);
    return result;
  }
  bool Ready() const { return audio_.ok(); }

 private:
  SdlAudio audio_;
};

using SdlOutputDevice = SdlDevice<OutputDevice, SdlOutputStream, OutputBuffer>;
using SdlCaptureDevice = SdlDevice<CaptureDevice, SdlCaptureStream, CaptureBuffer>;

template <typename Device>
std::unique_ptr<Device> OpenIfProbed(bool capture) {
  auto device = std::make_unique<Device>();
  if (!device->Ready() || !ProbeDevice(capture)) return nullptr;
  return device;
}

}  // namespace

std::unique_ptr<OutputDevice> OpenSdlOutput() { return OpenIfProbed<SdlOutputDevice>(false); }

std::unique_ptr<CaptureDevice> OpenSdlCapture() { return OpenIfProbed<SdlCaptureDevice>(true); }

}  // namespace plat::sound
