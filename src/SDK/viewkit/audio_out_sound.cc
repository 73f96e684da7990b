// The standard sound output of a player: its AudioOut.
#include "audio_out.h"
#include "play_man_outputs.h"

namespace {

// Hands each PlayerSound call straight to its AudioOut and keeps no state of its own.
class AudioOutSound final : public PlayerSound {
 public:
  bool SetWindow(plat::HWND window) override { return out_.SetWindow(window); }
  bool SetFormat(uint16_t channels, uint16_t bitsPerSample, uint32_t samplesPerSec) override {
    return out_.SetFormat(channels, bitsPerSample, samplesPerSec);
  }
  void Write(const uint8_t* pcm, uint32_t length) override { out_.Write(pcm, length); }
  bool CheckUnderrun() override { return out_.CheckUnderrun(); }
  void Stop() override { out_.Stop(); }
  void Clear() override { out_.Clear(); }
  void Resume() override { out_.Resume(); }
  bool SetVolume(int32_t volume) override { return out_.SetVolume(volume); }
  bool GetVolume(int32_t* volume) override { return out_.GetVolume(volume); }

 private:
  // Destroyed with the wrapper; AudioOut's destructor calls Release, which stops playback and
  // frees DirectSound.
  AudioOut out_;
};

}  // namespace

// The class sits in an anonymous namespace, so other files get one only through this factory.
std::unique_ptr<PlayerSound> MakeAudioOutSound() { return std::make_unique<AudioOutSound>(); }
