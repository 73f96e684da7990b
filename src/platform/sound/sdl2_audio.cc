/*
 * Provides what the SDL2 output and capture streams share: a counted hold on SDL's audio
 * subsystem, a mapping from PCM bit depth to SDL sample format, and opening and closing a default
 * device. Every SDL set-up call here runs under g_sdlMutex. OpenSdlDevice builds its request from
 * a WAVEFORMATEX. ProbeSdlDevice opens and closes a mono 16-bit 8000 Hz device to learn whether
 * any device of that direction exists.
 */
#include "platform/sound/sdl2_audio.h"

#include <mutex>

namespace plat::sound {

namespace {

std::mutex g_sdlMutex;  // SDL's audio set-up calls are not thread-safe

// At 44100 Hz the loop doubles 16 up to 512, since 512 * 100 = 51200 is the first value not below
// the rate (about 11.6 ms); the 4096 cap keeps it within uint16_t.
uint16_t PeriodFrames(uint32_t rate) {
  uint32_t frames = 16;
  while (frames < 4096 && frames * 100 < rate) frames *= 2;
  return static_cast<uint16_t>(frames);
}

}  // namespace

SdlAudio::SdlAudio() {
  std::lock_guard<std::mutex> lock(g_sdlMutex);
  // ok_ records success so the destructor only releases a reference this object took.
  ok_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

SdlAudio::~SdlAudio() {
  std::lock_guard<std::mutex> lock(g_sdlMutex);
  if (ok_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

SDL_AudioFormat SdlFormat(uint16_t bits) {
  switch (bits) {
    case 8: return AUDIO_U8;
    case 16: return AUDIO_S16LSB;
    // Any other bit depth maps here too.
    default: return AUDIO_S32LSB;
  }
}

SDL_AudioDeviceID OpenSdlDevice(bool capture, const WAVEFORMATEX& f, SDL_AudioCallback callback, void* user,
                                SDL_AudioSpec* obtained) {
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(f.nSamplesPerSec);
  want.format = SdlFormat(f.wBitsPerSample);
  want.channels = static_cast<Uint8>(f.nChannels);
  want.samples = PeriodFrames(f.nSamplesPerSec);
  want.callback = callback;
  want.userdata = user;
  std::lock_guard<std::mutex> lock(g_sdlMutex);
  // A null name means the default device; with SDL_AUDIO_ALLOW_SAMPLES_CHANGE SDL may choose
  // another period, so callers read obtained->samples.
  return SDL_OpenAudioDevice(nullptr, capture ? 1 : 0, &want, obtained, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
}

void CloseSdlDevice(SDL_AudioDeviceID device) {
  std::lock_guard<std::mutex> lock(g_sdlMutex);
  SDL_CloseAudioDevice(device);
}

bool ProbeSdlDevice(bool capture) {
  const WAVEFORMATEX f = MakePcmFormat(1, 16, 8000);
  SDL_AudioSpec obtained{};
  // With no callback and no unpause, nothing plays; the device is only opened and closed.
  const SDL_AudioDeviceID device = OpenSdlDevice(capture, f, nullptr, nullptr, &obtained);
  if (device == 0) return false;
  CloseSdlDevice(device);
  return true;
}

}  // namespace plat::sound
