// A display and a sound output that note what a player asks of them, with the
// NowMs of each call, and frames to feed a player with: the H.264 fixtures
// re-stamped, G.711 audio, motion and rule frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZORV_MediaKit.h"
#include "play_man.h"
#include "support/frames.h"
#include "support/h264_fixture.h"
#include "timing.h"

namespace zorv::test {

struct Shown {
  uint32_t atMs;
  uint16_t width;
  uint16_t height;
  std::string md5;
  bool withMotion;
  uint32_t motionTs;  // of the motion frame handed with it
};

class FakeDisplay : public PlayerDisplay {
 public:
  struct Log {
    std::mutex m;
    std::vector<Shown> shown;
    std::vector<std::pair<uint32_t, uint32_t>> opens;  // width, height
    int32_t openResult = 0;  // what Open answers
    uint32_t clears = 0;
    std::function<void()> onShow;  // runs inside ShowFrame, as a drawing callback would
  };

  explicit FakeDisplay(std::shared_ptr<Log> log) : log_(std::move(log)) {}

  int32_t Open(plat::HWND, uint32_t width, uint32_t height) override {
    std::lock_guard<std::mutex> lock(log_->m);
    log_->opens.emplace_back(width, height);
    return log_->openResult;
  }
  uint8_t ShowFrame(const uint8_t* picture, uint32_t width, uint32_t height, const ZORV_RULE_BLOCK*,
                    const ZORV_MV_INFO* motion) override {
    std::function<void()> onShow;
    {
      std::lock_guard<std::mutex> lock(log_->m);
      log_->shown.push_back({NowMs(), static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                             Md5Hex(picture, size_t{width} * height * 3 / 2), motion != nullptr,
                             motion != nullptr ? motion->timeStamp : 0});
      onShow = log_->onShow;
    }
    if (onShow) onShow();
    return 1;
  }
  int32_t Repaint() override { return 0; }
  void ClearSurfaces(uint32_t) override {
    std::lock_guard<std::mutex> lock(log_->m);
    ++log_->clears;
  }
  int32_t ChangeDisplayWnd(plat::HWND) override { return 0; }
  int32_t SetPartDisplay(plat::HWND, const plat::RECT*) override { return 0; }
  int32_t RegOnDrawCallBack(ZORV_OnDrawCallBack, uint32_t, uint32_t) override { return 0; }

 private:
  std::shared_ptr<Log> log_;
};

struct Written {
  uint32_t atMs;
  std::vector<uint8_t> pcm;
};

class FakeSound : public PlayerSound {
 public:
  struct Log {
    std::mutex m;
    std::vector<Written> writes;
    uint32_t formats = 0, underrunChecks = 0, stops = 0, clears = 0;
    bool acceptFormat = true;
  };

  explicit FakeSound(std::shared_ptr<Log> log) : log_(std::move(log)) {}

  bool SetWindow(plat::HWND) override { return true; }
  bool SetFormat(uint16_t, uint16_t, uint32_t) override {
    std::lock_guard<std::mutex> lock(log_->m);
    ++log_->formats;
    return log_->acceptFormat;
  }
  void Write(const uint8_t* pcm, uint32_t length) override {
    std::lock_guard<std::mutex> lock(log_->m);
    log_->writes.push_back({NowMs(), std::vector<uint8_t>(pcm, pcm + length)});
  }
  bool CheckUnderrun() override {
    std::lock_guard<std::mutex> lock(log_->m);
    ++log_->underrunChecks;
    return true;
  }
  void Stop() override {
    std::lock_guard<std::mutex> lock(log_->m);
    ++log_->stops;
  }
  void Clear() override {
    std::lock_guard<std::mutex> lock(log_->m);
    ++log_->clears;
  }
  void Resume() override {}
  bool SetVolume(int32_t) override { return true; }
  bool GetVolume(int32_t* volume) override {
    *volume = 0;
    return true;
  }

 private:
  std::shared_ptr<Log> log_;
};

// A player on a fake display and a fake sound output, with their logs.
struct FakePlayer {
  std::shared_ptr<FakeDisplay::Log> display = std::make_shared<FakeDisplay::Log>();
  std::shared_ptr<FakeSound::Log> sound = std::make_shared<FakeSound::Log>();
  std::unique_ptr<PlayMan> player =
      std::make_unique<PlayMan>(std::make_unique<FakeDisplay>(display), std::make_unique<FakeSound>(sound));

  std::vector<Shown> ShownSoFar() {
    std::lock_guard<std::mutex> lock(display->m);
    return display->shown;
  }
  std::vector<Written> WrittenSoFar() {
    std::lock_guard<std::mutex> lock(sound->m);
    return sound->writes;
  }
};

inline void Restamp(Bytes& frame, uint32_t ts) { StoreLE32(frame.data() + 12, ts); }

// The fixture's frames, `copies` times over, stamped every 40 ms from firstTs.
inline std::vector<Bytes> FixtureFrames(const H264Fixture& f, int copies = 1, uint32_t firstTs = 0) {
  std::vector<Bytes> out;
  for (int c = 0; c < copies; ++c) {
    for (const Bytes& frame : f.frames) {
      out.push_back(frame);
      Restamp(out.back(), firstTs + 40 * static_cast<uint32_t>(out.size() - 1));
    }
  }
  return out;
}

// One audio frame of 8000 Hz mono 16-bit PCM coded with `codec`.
inline Bytes AudioFrame(uint16_t codec, uint32_t ts, std::vector<int16_t> pcm) {
  void* encoder = nullptr;
  if (ZORV_AudioEnc_Init(&encoder) != 0) throw std::runtime_error("no audio encoder");
  ZORV_AUDIO_FRAME in{8000, 1, 16, codec, static_cast<uint32_t>(pcm.size() * 2),
                      reinterpret_cast<uint8_t*>(pcm.data())};
  uint8_t* frame = nullptr;
  uint32_t length = 0;
  const int rc = ZORV_AudioEnc_Encode(encoder, &in, ts, &frame, &length);
  Bytes out = rc == 0 ? Bytes(frame, frame + length) : Bytes{};
  ZORV_AudioEnc_Release(encoder);
  if (out.empty()) throw std::runtime_error("audio frame not encoded");
  return out;
}

// `samples` samples of G.711 A-law, every one `value`.
inline Bytes G711Frame(uint32_t ts, uint32_t samples, int16_t value = 1000) {
  return AudioFrame(ZORV_CODEC_G711A, ts, std::vector<int16_t>(samples, value));
}

// An MV frame of one record, made as the media codec library makes them.
inline Bytes MvFrame(uint32_t ts, uint8_t type, const Bytes& data) {
  void* maker = nullptr;
  if (ZORV_CreateMV_Init(&maker) != 0) throw std::runtime_error("no MV maker");
  ZORV_MV_INFO info{ts, type, static_cast<uint32_t>(data.size()), const_cast<uint8_t*>(data.data())};
  uint8_t* frame = nullptr;
  uint32_t length = 0;
  const int rc = ZORV_CreateMV_Create(maker, &info, &frame, &length);
  Bytes out = rc == 0 ? Bytes(frame, frame + length) : Bytes{};
  ZORV_CreateMV_Release(maker);
  if (out.empty()) throw std::runtime_error("MV frame not made");
  return out;
}

// A region rule (kind 1, record type 0x51) with the given event window.
inline Bytes RuleBlockBytes(uint32_t eventWindowMs, uint8_t marker = 0) {
  Bytes block(RuleBlockCopy::kSize, 0);
  block[2] = 1;
  StoreLE32(block.data() + 4, eventWindowMs);
  block[100] = marker;
  return block;
}

inline Bytes RuleFrame(uint32_t eventWindowMs, uint8_t marker = 0) {
  return MvFrame(0, ZORV_REC_RULE_BASE + 1, RuleBlockBytes(eventWindowMs, marker));
}

// A rule event (record type 0x61) with alarm mask 1.
inline Bytes MotionFrame(uint32_t ts) { return MvFrame(ts, ZORV_REC_EVENT_BASE + 1, {0, 0, 0, 0, 1, 0, 0, 0}); }

}  // namespace zorv::test
