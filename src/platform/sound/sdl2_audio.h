// Internal: what the SDL2 back end's output and capture share: SDL's audio
// subsystem, opening devices in a buffer's PCM format, and the back end's
// DirectSound and DirectSoundCapture objects.
#pragma once

#include <SDL2/SDL.h>

#include <memory>

#include "platform/sound/sound_backend.h"
#include "platform/sound/wave_format.h"

namespace plat::sound {

// One reference to SDL's audio subsystem (SDL counts them).
class SdlAudio {
 public:
  SdlAudio();
  ~SdlAudio();
  SdlAudio(const SdlAudio&) = delete;
  SdlAudio& operator=(const SdlAudio&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// The SDL sample format for PCM of these bits (24-bit PCM goes as 32-bit).
SDL_AudioFormat SdlFormat(uint16_t bits);

// Opens the default device of one direction in the format, with a period of
// the power of two of frames that first reaches 10 ms; 0 when it does not open.
SDL_AudioDeviceID OpenSdlDevice(bool capture, const WAVEFORMATEX& format, SDL_AudioCallback callback,
                                void* user, SDL_AudioSpec* obtained);
// Waits for a running callback.
void CloseSdlDevice(SDL_AudioDeviceID device);
// True when a device of that direction opens at all.
bool ProbeSdlDevice(bool capture);

// A DirectSound or DirectSoundCapture object of the back end: it holds SDL's
// audio subsystem and opens a stream for each buffer.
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

// The device object when SDL's audio starts and a device of that direction
// opens (or one is open already), else null.
template <typename Device>
std::unique_ptr<Device> OpenIfProbed(bool capture, bool deviceOpen) {
  auto device = std::make_unique<Device>();
  if (!device->Ready() || (!deviceOpen && !ProbeSdlDevice(capture))) return nullptr;
  return device;
}

}  // namespace plat::sound
