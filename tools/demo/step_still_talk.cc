// Step 7: the player library's talk channel and still pictures, on the null
// sound device and the headless display unless ZORV_SOUND / ZORV_DISPLAY name
// others. Two seconds of a tone go to a talk channel as G.711 frames a device
// would send, every 40 ms; on the null device its played log is checked
// against the decoder's output, sample for sample.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "ZORV_MediaKit.h"
#include "ZORV_ViewKit.h"
#include "demo_steps.h"
#include "platform/clock/clock.h"
#include "platform/sound/sound_testing.h"
#include "platform/win32/waitable.h"
#include "platform/win32/waitable_timer.h"
#include "zorv_le.h"

namespace demo {

namespace {

constexpr uint32_t kSampleRate = 8000;
constexpr uint32_t kFrameSamples = 320;  // 40 ms
constexpr int kFrames = 50;              // 2 s

struct TalkAudio {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int16_t> decoded;  // what the channel's decoder makes of them
};

// A 440 Hz tone as G.711 A-law frames, and their decoding on a handle of its own.
TalkAudio MakeG711Frames() {
  TalkAudio out;
  void* encoder = nullptr;
  void* decoder = nullptr;
  ZORV_AudioEnc_Init(&encoder);
  ZORV_AudioDec_Init(&decoder);
  std::vector<uint8_t> pcm(2 * kFrameSamples);
  for (int k = 0; k < kFrames && encoder != nullptr && decoder != nullptr; ++k) {
    for (uint32_t i = 0; i < kFrameSamples; ++i) {
      const double t = static_cast<double>(k * kFrameSamples + i) / kSampleRate;
      zorv::StoreLE16(&pcm[2 * i], static_cast<uint16_t>(std::lround(6000 * std::sin(2 * std::numbers::pi * 440 * t))));
    }
    const ZORV_AUDIO_FRAME input{kSampleRate, 1, 16, ZORV_CODEC_G711A, static_cast<uint32_t>(pcm.size()), pcm.data()};
    uint8_t* frame = nullptr;
    uint32_t length = 0;
    ZORV_AUDIO_FRAME decoded{};
    if (ZORV_AudioEnc_Encode(encoder, &input, static_cast<uint32_t>(k * 40), &frame, &length) != 0 ||
        ZORV_AudioDec_Decode(decoder, frame, static_cast<int32_t>(length), &decoded) != 0) {
      break;
    }
    out.frames.emplace_back(frame, frame + length);
    for (uint32_t i = 0; i + 2 <= decoded.length; i += 2) {
      out.decoded.push_back(static_cast<int16_t>(zorv::LoadLE16(decoded.data + i)));
    }
  }
  ZORV_AudioEnc_Release(encoder);
  ZORV_AudioDec_Release(decoder);
  return out;
}

// The samples the null device played, in order.
std::vector<int16_t> PlayedSamples(const plat::PlayedLog& log) {
  std::vector<int16_t> out;
  for (const plat::PlayedEntry& e : log.entries) {
    if (e.kind != plat::PlayedEntry::Kind::kBytes) continue;
    for (size_t i = 0; i + 2 <= e.bytes.size(); i += 2) out.push_back(static_cast<int16_t>(zorv::LoadLE16(&e.bytes[i])));
  }
  return out;
}

// Whether `played` holds `sent` once, in order, with only silence around it.
bool HeardOnce(const std::vector<int16_t>& played, const std::vector<int16_t>& sent) {
  size_t p0 = 0, s0 = 0;
  while (p0 < played.size() && played[p0] == 0) ++p0;
  while (s0 < sent.size() && sent[s0] == 0) ++s0;
  if (p0 < s0 || played.size() - (p0 - s0) < sent.size()) return false;
  const size_t start = p0 - s0;
  if (!std::equal(sent.begin(), sent.end(), played.begin() + static_cast<std::ptrdiff_t>(start))) return false;
  return std::all_of(played.begin() + static_cast<std::ptrdiff_t>(start + sent.size()), played.end(),
                     [](int16_t s) { return s == 0; });
}

bool RunTalk(ZORV_HWND window) {
  const TalkAudio audio = MakeG711Frames();
  if (audio.frames.size() != kFrames) return Fail("could not make the G.711 frames");
  const char* backend = std::getenv("ZORV_SOUND");
  const bool null = backend != nullptr && std::strcmp(backend, "null") == 0;
  std::vector<int16_t> played;
  {
    std::unique_ptr<plat::SoundTesting> testing = null ? std::make_unique<plat::SoundTesting>() : nullptr;
    void* talk = nullptr;
    if (ZORV_Play_TKInit(window, &talk) != 0) return Fail("ZORV_Play_TKInit found no capture device");
    const ZORV_WAVEFORMATEX capture = plat::MakePcmFormat(1, 16, kSampleRate);
    ZORV_Play_TKStart(talk, &capture);
    plat::WaitableTimer timer;
    const int64_t start = plat::clock::Now();
    for (int k = 0; k < kFrames; ++k) {
      const int64_t wait = start + k * 40'000'000LL - plat::clock::Now();
      if (wait > 0) {
        timer.Set(-(wait / 100));
        plat::WaitForSingleObject(timer, plat::kInfinite);
      }
      ZORV_Play_TKSendToPCData(talk, audio.frames[k].data(), static_cast<int32_t>(audio.frames[k].size()));
    }
    plat::Sleep(500);  // the last pre-roll's worth plays out
    ZORV_Play_TKStop(talk);
    ZORV_Play_TKRelease(talk);
    if (testing && testing->NullBuffers() > 0) played = PlayedSamples(testing->Log(testing->NullBuffers() - 1));
  }
  Say("talk channel: %d G.711 A-law frames of 40 ms sent in real time, capture at 8000 Hz mono", kFrames);
  if (!null) {
    Say("played on the %s sound device (no log to check)", backend != nullptr ? backend : "default");
    return true;
  }
  if (!HeardOnce(played, audio.decoded)) return Fail("the null device did not play the decoded frames once, in order");
  Say("null device played all %zu decoded samples once, in order, then silence", audio.decoded.size());
  return true;
}

}  // namespace

bool RunStillAndTalk() {
  setenv("ZORV_SOUND", "null", 0);
  static int placeholderWindow;  // the sound layer takes any window
  return RunTalk(reinterpret_cast<ZORV_HWND>(&placeholderWindow));
}

}  // namespace demo
