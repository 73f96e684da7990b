// Step 7: the player library's talk channel and still pictures, on the null
// sound device and the headless display unless ZORV_SOUND / ZORV_DISPLAY name
// others. Two seconds of a tone go to a talk channel as G.711 frames a device
// would send, every 40 ms; on the null device its played log is checked
// against the decoder's output, sample for sample. Then the JPEG snapshot the
// playback step took is shown as a still picture in a window of its size and
// in one half as large again, and what the screen shows is compared with the
// JPEG's pixels and with the picture it was taken of.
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
#include "jpeg_picture.h"
#include "platform/clock/clock.h"
#include "platform/display/display_controls.h"
#include "platform/display/window.h"
#include "platform/sound/sound_testing.h"
#include "platform/win32/waitable.h"
#include "platform/win32/waitable_timer.h"
#include "playback.h"
#include "zorv_frame_walk.h"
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

struct Bgr {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bytes;
};

// The JPEG read back as a still picture reads it: blue, green, red rows.
Bgr FromJpeg(const std::vector<uint8_t>& jpeg) {
  Bgr out;
  JpegPictureRecord r{};
  if (JpegInitProperties(&r) == JPEG_OK) {
    r.jpegBuffer = const_cast<uint8_t*>(jpeg.data());
    r.jpegSize = static_cast<uint32_t>(jpeg.size());
    if (JpegReadImage(&r, JPEG_READ_PARAMS_FROM_MEMORY) == JPEG_OK) {
      out = {r.jpegWidth, r.jpegHeight, std::vector<uint8_t>(size_t{r.jpegWidth} * r.jpegHeight * 3)};
      r.pixels = out.bytes.data();
      r.pixelWidth = r.jpegWidth;
      r.pixelHeight = r.jpegHeight;
      if (JpegReadImage(&r, JPEG_READ_WHOLE_IMAGE_FROM_MEMORY) != JPEG_OK) out = {};
    }
  }
  JpegFreeProperties(&r);
  return out;
}

// A frame of one record holding the JPEG as a picture unit.
std::vector<uint8_t> StillFrame(const std::vector<uint8_t>& jpeg) {
  const uint32_t unit = static_cast<uint32_t>(5 + jpeg.size());
  std::vector<uint8_t> frame(ZORV_FRAME_HEADER_SIZE + 4 + 5);
  zorv::StoreFrameHeader(frame.data(), zorv::MakeFrameHeader(0x21, 4 + unit, 0));
  zorv::StoreNalHeader(frame.data() + ZORV_FRAME_HEADER_SIZE, 0xB1, unit);
  const uint8_t prefix[5] = {0x00, 0x00, 0x01, 0x18, 0x80};  // picture unit, JPEG
  std::copy(prefix, prefix + 5, frame.begin() + ZORV_FRAME_HEADER_SIZE + 4);
  frame.insert(frame.end(), jpeg.begin(), jpeg.end());
  return frame;
}

// The screen under a window's client area against the picture stretched over
// it (nearest pixel), in dB.
double ShownPsnr(plat::HWND window, const Bgr& p) {
  plat::RECT client{};
  plat::GetClientRect(window, &client);
  plat::POINT origin{0, 0};
  plat::ClientToScreen(window, &origin);
  const plat::RECT onScreen{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
  const std::vector<uint32_t> shown = plat::ReadScreen(onScreen);
  const int64_t w = client.right, h = client.bottom;
  double sum = 0;
  for (int64_t y = 0; y < h; ++y) {
    const int64_t sy = (2 * y + 1) * p.height / (2 * h);
    for (int64_t x = 0; x < w; ++x) {
      const int64_t sx = (2 * x + 1) * p.width / (2 * w);
      const uint8_t* px = &p.bytes[static_cast<size_t>((sy * p.width + sx) * 3)];
      const uint32_t s = shown[static_cast<size_t>(y * w + x)];
      for (int c = 0; c < 3; ++c) {
        const double d = static_cast<double>(s >> (8 * c) & 0xFF) - px[c];
        sum += d * d;
      }
    }
  }
  return sum == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * 3 * static_cast<double>(w * h) / sum);
}

bool RunStill() {
  const PlaybackSnapshot& snapshot = LastPlaybackSnapshot();
  if (snapshot.jpeg.empty()) return Fail("the playback step took no JPEG snapshot to show");
  const Bgr picture{snapshot.width, snapshot.height, snapshot.bgr};
  const std::vector<uint8_t>& jpeg = snapshot.jpeg;
  const Bgr decoded = FromJpeg(jpeg);
  if (decoded.bytes.empty()) return Fail("the JPEG library could not read the snapshot");
  Say("still picture: the playback's %ux%u JPEG snapshot (%zu bytes)", picture.width, picture.height, jpeg.size());
  const std::vector<uint8_t> frame = StillFrame(jpeg);
  bool ok = true;
  const uint32_t style = plat::WS_POPUP | plat::WS_VISIBLE;
  for (uint32_t halves : {2u, 3u}) {  // its size, then stretched to one and a half times it
    const uint32_t width = picture.width * halves / 2, height = picture.height * halves / 2;
    plat::HWND window = plat::CreateWindowA("still picture", style, 40, 40, static_cast<int32_t>(width),
                                            static_cast<int32_t>(height));
    void* image = nullptr;
    if (window == nullptr || ZORV_Play_InitImage(window, &image) != 0) return Fail("no window or still picture");
    const int rc = ZORV_Play_InputImage(image, frame.data(), static_cast<int32_t>(frame.size()));
    plat::FlushDisplay();
    const double exact = ShownPsnr(window, decoded);
    const double original = ShownPsnr(window, picture);
    Say("shown in a %ux%u window on the %s display (%d): %s the JPEG's pixels, %.1f dB from the original",
        width, height, plat::DisplayBackendName().c_str(), rc,
        std::isinf(exact) ? "exactly" : "not exactly", original);
    if (rc != 0 || !std::isinf(exact)) ok = Fail("the still picture was not shown as it should be");
    ZORV_Play_ReleaseImage(image);
    plat::DestroyWindow(window);
  }
  return ok;
}

}  // namespace

bool RunStillAndTalk() {
  setenv("ZORV_SOUND", "null", 0);
  setenv("ZORV_DISPLAY", "headless", 0);
  plat::HWND window = plat::CreateWindowA("talk", plat::WS_POPUP, 0, 0, 16, 16);  // for the sound's cooperative level
  const bool talked = RunTalk(window);
  plat::DestroyWindow(window);
  return RunStill() && talked;
}

}  // namespace demo
