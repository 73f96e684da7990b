/*
 * Chooses the device for DirectSound and DirectSoundCapture by walking kSoundBackends in order.
 * When ZORV_SOUND is set and non-empty, only the back end of that name is tried.
 */
#include <cstdlib>
#include <cstring>

#include "platform/sound/sound_backend.h"

namespace plat::sound {

namespace {

constexpr SoundBackend kSoundBackends[] = {
#if ZORV_HAVE_SDL2
    {"sdl2", OpenSdlOutput, OpenSdlCapture},  // real sound where a device opens
#endif
    {"null", OpenNullOutput, OpenNullCapture},  // always opens
};

template <typename Device>
std::unique_ptr<Device> Open(std::unique_ptr<Device> (*SoundBackend::*open)()) {
  const char* chosen = std::getenv("ZORV_SOUND");
  const bool any = chosen == nullptr || *chosen == '\0';
  for (const SoundBackend& backend : kSoundBackends) {
    if (!any && std::strcmp(chosen, backend.name) != 0) continue;
    // An empty ZORV_SOUND counts as unset, so the first back end that opens wins.
    if (std::unique_ptr<Device> device = (backend.*open)()) return device;
    // A named back end that fails gives null rather than falling back to a later entry.
    if (!any) break;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<OutputDevice> OpenOutputDevice() { return Open<OutputDevice>(&SoundBackend::openOutput); }

std::unique_ptr<CaptureDevice> OpenCaptureDevice() {
  return Open<CaptureDevice>(&SoundBackend::openCapture);
}

}  // namespace plat::sound
