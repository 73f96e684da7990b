// SDL2 output: one SDL device for each PCM format in use, shared by every
// buffer of that format (SDL opens at most 16 devices in a process, fewer than
// the players of a 16-channel card with their talk channel). Each callback
// takes one period from the play cursor of every playing buffer, which moves
// it, scales it by the buffer's volume and adds the buffers up, as a sound
// card mixes its secondary buffers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/sound/sdl2_audio.h"

namespace plat::sound {

namespace {

// DirectSound volume (hundredths of a decibel) as a 16.16 gain.
int64_t GainQ16(int32_t volume) {
  return std::llround(65536.0 * std::pow(10.0, static_cast<double>(volume) / 2000.0));
}

// Sample i of PCM in the buffer's format, signed, at its own scale (24-bit
// samples scaled up to 32 bits, as the device plays them).
int64_t SampleAt(const uint8_t* pcm, size_t i, uint16_t bits) {
  switch (bits) {
    case 8: return static_cast<int64_t>(pcm[i]) - 128;
    case 16: {
      int16_t s;
      std::memcpy(&s, pcm + 2 * i, 2);
      return s;
    }
    case 24: {
      const uint32_t u = static_cast<uint32_t>(pcm[3 * i]) << 8 | static_cast<uint32_t>(pcm[3 * i + 1]) << 16 |
                         static_cast<uint32_t>(pcm[3 * i + 2]) << 24;
      return static_cast<int32_t>(u);
    }
    default: {
      int32_t s;
      std::memcpy(&s, pcm + 4 * i, 4);
      return s;
    }
  }
}

void StoreSample(uint8_t* out, size_t i, SDL_AudioFormat format, int64_t s) {
  if (format == AUDIO_U8) {
    out[i] = static_cast<uint8_t>(std::clamp<int64_t>(s, -128, 127) + 128);
  } else if (format == AUDIO_S16LSB) {
    const int16_t v = static_cast<int16_t>(std::clamp<int64_t>(s, INT16_MIN, INT16_MAX));
    std::memcpy(out + 2 * i, &v, 2);
  } else {
    const int32_t v = static_cast<int32_t>(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
    std::memcpy(out + 4 * i, &v, 4);
  }
}

bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
  return a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
         a.wBitsPerSample == b.wBitsPerSample;
}

class SdlMixer;

// The device side of one buffer. The device has taken its data up to the
// buffer's cursor; it reports the period it plays now as the play cursor and
// the first byte it has not taken as the write cursor.
class SdlOutputStream final : public OutputStream {
 public:
  explicit SdlOutputStream(OutputBuffer& buffer) : buffer_(buffer) {}
  ~SdlOutputStream() override;
  HRESULT Open();

  void Started(OutputBuffer&) override { taken_ = 0; }
  void Moved(OutputBuffer&) override { taken_ = 0; }
  uint32_t ReportedPlayCursor(const OutputBuffer& b) const override {
    if (!b.playing) return b.playPos;
    return static_cast<uint32_t>((b.playPos + b.size - std::min<uint64_t>(lead_, taken_)) % b.size);
  }
  uint32_t WriteLead() const override { return lead_; }

  // The callback's: the next bytes from the cursor into pcm and the volume
  // to play them at; false (nothing taken) while the buffer does not play.
  bool Take(uint8_t* pcm, uint32_t bytes, int32_t* volume) {
    OutputBuffer& b = buffer_;
    std::lock_guard<std::mutex> lock(b.mutex);
    if (!b.playing || b.lost) return false;
    *volume = b.volume;
    for (uint32_t done = 0; done < bytes;) {
      const uint32_t chunk = std::min(bytes - done, b.size);
      b.PlayInto(pcm + done, chunk);
      done += chunk;
    }
    taken_ += bytes;
    return true;
  }

 private:
  OutputBuffer& buffer_;
  std::shared_ptr<SdlMixer> mixer_;
  uint32_t lead_ = 0;
  uint64_t taken_ = 0;  // since the last Play or SetCurrentPosition; guarded by the buffer's mutex
};

// One SDL device in one format and the buffers that play through it.
class SdlMixer {
 public:
  explicit SdlMixer(const WAVEFORMATEX& format) : format_(format) {}
  ~SdlMixer() {
    if (device_ != 0) CloseSdlDevice(device_);
  }

  // The mixer of the format, opening its device when there is none.
  static std::shared_ptr<SdlMixer> For(const WAVEFORMATEX& format) {
    std::lock_guard<std::mutex> lock(registryMutex_);
    for (const auto& weak : registry_) {
      auto mixer = weak.lock();
      if (mixer && SameFormat(mixer->format_, format)) return mixer;
    }
    auto mixer = std::make_shared<SdlMixer>(format);
    if (!mixer->Open()) return nullptr;
    std::erase_if(registry_, [](const std::weak_ptr<SdlMixer>& w) { return w.expired(); });
    registry_.push_back(mixer);
    return mixer;
  }

  static bool AnyOpen() {
    std::lock_guard<std::mutex> lock(registryMutex_);
    return std::any_of(registry_.begin(), registry_.end(), [](const auto& w) { return !w.expired(); });
  }

  void Add(SdlOutputStream& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    streams_.push_back(&s);
  }
  // Once it returns, no callback touches the stream or its buffer.
  void Remove(SdlOutputStream& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(streams_, &s);
  }

  uint32_t PeriodBytes() const { return periodFrames_ * format_.nBlockAlign; }

 private:
  bool Open() {
    if (!audio_.ok()) return false;
    SDL_AudioSpec obtained{};
    device_ = OpenSdlDevice(false, format_, &SdlMixer::Callback, this, &obtained);
    if (device_ == 0) return false;
    deviceFormat_ = obtained.format;
    periodFrames_ = obtained.samples;
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  static void Callback(void* user, Uint8* out, int len) {
    static_cast<SdlMixer*>(user)->Mix(out, static_cast<uint32_t>(len));
  }

  void Mix(uint8_t* out, uint32_t len) {
    const uint32_t sampleBytes = SDL_AUDIO_BITSIZE(deviceFormat_) / 8;
    const uint32_t frames = len / (sampleBytes * format_.nChannels);
    const size_t samples = static_cast<size_t>(frames) * format_.nChannels;
    const uint8_t silence = deviceFormat_ == AUDIO_U8 ? 0x80 : 0;
    std::lock_guard<std::mutex> lock(mutex_);
    // One buffer in the device's own sample format plays straight into it
    // (its volume applied in place).
    if (streams_.size() == 1 && format_.wBitsPerSample != 24) {
      int32_t volume = 0;
      if (!streams_[0]->Take(out, frames * format_.nBlockAlign, &volume)) {
        std::memset(out, silence, len);
      } else if (volume < 0) {
        const int64_t gain = GainQ16(volume);
        for (size_t i = 0; i < samples; ++i) {
          StoreSample(out, i, deviceFormat_, SampleAt(out, i, format_.wBitsPerSample) * gain >> 16);
        }
      }
      return;
    }
    sum_.assign(samples, 0);
    pcm_.resize(static_cast<size_t>(frames) * format_.nBlockAlign);
    bool any = false;
    for (SdlOutputStream* s : streams_) {
      int32_t volume = 0;
      if (!s->Take(pcm_.data(), static_cast<uint32_t>(pcm_.size()), &volume)) continue;
      any = true;
      const int64_t gain = volume < 0 ? GainQ16(volume) : 0;
      for (size_t i = 0; i < samples; ++i) {
        const int64_t v = SampleAt(pcm_.data(), i, format_.wBitsPerSample);
        sum_[i] += volume < 0 ? v * gain >> 16 : v;
      }
    }
    if (!any) {
      std::memset(out, silence, len);
      return;
    }
    for (size_t i = 0; i < samples; ++i) StoreSample(out, i, deviceFormat_, sum_[i]);
    const size_t filled = samples * sampleBytes;
    if (filled < len) std::memset(out + filled, silence, len - filled);
  }

  static inline std::mutex registryMutex_;
  static inline std::vector<std::weak_ptr<SdlMixer>> registry_;  // guarded by registryMutex_

  const WAVEFORMATEX format_;
  SdlAudio audio_;  // held as long as the device
  SDL_AudioDeviceID device_ = 0;
  SDL_AudioFormat deviceFormat_ = AUDIO_S16LSB;
  uint32_t periodFrames_ = 0;
  std::mutex mutex_;
  std::vector<SdlOutputStream*> streams_;  // guarded by mutex_
  std::vector<int64_t> sum_;               // the callback's
  std::vector<uint8_t> pcm_;
};

SdlOutputStream::~SdlOutputStream() {
  if (mixer_) mixer_->Remove(*this);
}

HRESULT SdlOutputStream::Open() {
  mixer_ = SdlMixer::For(buffer_.format);
  if (!mixer_) return DSERR_BADFORMAT;
  lead_ = std::min<uint32_t>(mixer_->PeriodBytes(), buffer_.size - buffer_.format.nBlockAlign);
  mixer_->Add(*this);
  return DS_OK;
}

using SdlOutputDevice = SdlDevice<OutputDevice, SdlOutputStream, OutputBuffer>;

}  // namespace

std::unique_ptr<OutputDevice> OpenSdlOutput() {
  return OpenIfProbed<SdlOutputDevice>(false, SdlMixer::AnyOpen());
}

}  // namespace plat::sound
