// Stream files recorded through the stream file writer from the H.264
// fixtures with audio, and a player that plays them on the virtual clock into
// a window of the headless display with the null sound device, its pictures
// noted (with ffmpeg's MD5 to compare) and its status reports logged.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZORV_MediaKit.h"
#include "platform/clock/virtual_clock.h"
#include "platform/display/display_controls.h"
#include "platform/display/window.h"
#include "platform/sound/sound_testing.h"
#include "play_man.h"
#include "player_fakes.h"
#include "sound/sound_test_support.h"
#include "stream_recording.h"
#include "timing.h"

namespace zorv::test {

constexpr uint32_t kSamplesPerFrame = 320;  // 40 ms at 8000 Hz

// 40 ms of 16-bit PCM: samples n x 320 + 1 ... of the counter, so that what
// is heard shows which frames played, in which order, and how often.
inline Bytes CounterAudioFrame(uint32_t n, uint32_t ts) {
  const std::vector<uint8_t> pcm = sound_test::CounterPcm(int64_t{n} * kSamplesPerFrame, kSamplesPerFrame);
  std::vector<int16_t> samples(kSamplesPerFrame);
  std::memcpy(samples.data(), pcm.data(), pcm.size());
  return AudioFrame(ZORV_CODEC_PCM16, ts, samples);
}

// The recordings every playback test plays, made once in a scratch folder.
struct Recordings {
  H264Fixture d1;
  std::filesystem::path folder;
  std::string av;         // d1's 20 pictures 3 times over, 40 ms apart, each followed by 40 ms of audio
  size_t avPictures = 0;  // 60
  std::string audioOnly;  // 3.2 s of audio, no video (less than a lap of the sound buffer)
  size_t audioFrames = 0;

  Recordings() {
    d1 = LoadH264Fixture("d1");
    std::string pattern = (std::filesystem::temp_directory_path() / "zorv-playback-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder = pattern;
    std::vector<Bytes> frames;
    for (const Bytes& video : FixtureFrames(d1, 3)) {
      const uint32_t ts = LoadLE32(video.data() + 12);
      frames.push_back(video);
      frames.push_back(CounterAudioFrame(static_cast<uint32_t>(avPictures++), ts));
    }
    av = (folder / "av.stream").string();
    if (!RecordStreamFile(av, frames)) av.clear();
    frames.clear();
    for (audioFrames = 0; audioFrames < 80; ++audioFrames) {
      frames.push_back(CounterAudioFrame(static_cast<uint32_t>(audioFrames), 40 * static_cast<uint32_t>(audioFrames)));
    }
    audioOnly = (folder / "audio.stream").string();
    if (!RecordStreamFile(audioOnly, frames)) audioOnly.clear();
  }
  ~Recordings() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
  // The reference MD5 of the picture a recorded frame stamped ts shows.
  const ReferencePicture& PictureAt(uint32_t ts) const { return d1.pictures[(ts / 40) % d1.pictures.size()]; }
};

struct ShownPicture {
  uint32_t atMs;    // NowMs when presented
  uint32_t ts;      // the frame's time stamp (the play time stamp when shown)
  std::string md5;  // of its I420 bytes
};

// The player's own display (VideoRender on the headless display), with a
// note of every picture it is asked to show.
class WatchedDisplay : public PlayerDisplay {
 public:
  struct Log {
    std::mutex m;
    std::vector<ShownPicture> shown;
    std::atomic<PlayMan*> player{nullptr};
  };
  explicit WatchedDisplay(std::shared_ptr<Log> log) : log_(std::move(log)) {}

  int32_t Open(plat::HWND window, uint32_t width, uint32_t height) override {
    return real_->Open(window, width, height);
  }
  uint8_t ShowFrame(const uint8_t* picture, uint32_t width, uint32_t height, const ZORV_RULE_BLOCK* rule,
                    const ZORV_MV_INFO* motion) override {
    uint32_t ts = 0;
    if (PlayMan* p = log_->player.load()) p->GetPlayTimeStamp(&ts);
    {
      std::lock_guard<std::mutex> lock(log_->m);
      log_->shown.push_back({NowMs(), ts, Md5Hex(picture, size_t{width} * height * 3 / 2)});
    }
    return real_->ShowFrame(picture, width, height, rule, motion);
  }
  int32_t Repaint() override { return real_->Repaint(); }
  void ClearSurfaces(uint32_t fill) override { real_->ClearSurfaces(fill); }
  int32_t ChangeDisplayWnd(plat::HWND window) override { return real_->ChangeDisplayWnd(window); }
  int32_t SetPartDisplay(plat::HWND window, const plat::RECT* rect) override {
    return real_->SetPartDisplay(window, rect);
  }
  int32_t RegOnDrawCallBack(ZORV_OnDrawCallBack callback, uint32_t user1, uint32_t user2) override {
    return real_->RegOnDrawCallBack(callback, user1, user2);
  }
  int32_t SetDrawMode(uint32_t mode) override { return real_->SetDrawMode(mode); }

 private:
  std::shared_ptr<Log> log_;
  std::unique_ptr<PlayerDisplay> real_ = MakeVideoRenderDisplay();
};

// The player, with a count of the ticks of each play thread: a thread that
// may not play parks, so these stand still while it does not.
class CountedPlayer : public PlayMan {
 public:
  using PlayMan::PlayMan;
  ~CountedPlayer() override { Close(); }
  std::atomic<int64_t> videoTicks{0};
  std::atomic<int64_t> audioTicks{0};

 protected:
  uint32_t VideoTick() override {
    ++videoTicks;
    return PlayMan::VideoTick();
  }
  uint32_t AudioTick() override {
    ++audioTicks;
    return PlayMan::AudioTick();
  }
};

struct Status {
  int32_t status;
  uint32_t position;
  bool operator==(const Status&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Status& s) {
  return os << "{" << s.status << ", " << s.position << "}";
}

class PlaybackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { recordings_ = new Recordings; }
  static void TearDownTestSuite() {
    delete recordings_;
    recordings_ = nullptr;
  }

  PlaybackTest() {
    setenv("ZORV_DISPLAY", "headless", 1);
    sound_test::UseBackend("null");
    plat::ResetDesktop();
    plat::ResetDisplayControls();
    InitTiming();
    statuses_.clear();
    window_ = plat::CreateWindowA("playback", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0, 704, 576);
    player_ = std::make_unique<CountedPlayer>(std::make_unique<WatchedDisplay>(shown_), MakeAudioOutSound());
    shown_->player.store(player_.get());
    EXPECT_EQ(player_->Open(window_), 0);
    player_->RegPlayStatusMsg(&PlaybackTest::OnStatus, 0, 0);
    vc_.WaitIdle();
  }
  ~PlaybackTest() override {
    vc_.SetAutoAdvance(true);  // time moves on while the threads are stopped
    player_.reset();
    plat::DestroyWindow(window_);
    EndTimerPeriod();
  }

  const Recordings& Files() { return *recordings_; }
  void Open(const std::string& path, uint32_t* durationMs = nullptr) {
    ASSERT_FALSE(path.empty()) << "recording failed";
    const char* paths[] = {path.c_str()};
    uint32_t duration = 0;
    ASSERT_EQ(player_->OpenFile(paths, 1, &duration, 0), 0);
    if (durationMs != nullptr) *durationMs = duration;
  }
  std::vector<ShownPicture> Shown() {
    std::lock_guard<std::mutex> lock(shown_->m);
    return shown_->shown;
  }
  std::vector<uint32_t> ShownTimeStamps(size_t from = 0) {
    std::vector<uint32_t> out;
    const std::vector<ShownPicture> all = Shown();
    for (size_t i = from; i < all.size(); ++i) out.push_back(all[i].ts);
    return out;
  }
  // Every picture shown is the one its time stamp stands for.
  void ExpectRightPictures() {
    for (const ShownPicture& s : Shown()) EXPECT_EQ(s.md5, Files().PictureAt(s.ts).md5) << "picture at ts " << s.ts;
  }
  static std::vector<Status> Statuses() {
    std::lock_guard<std::mutex> lock(statusLock_);
    return statuses_;
  }
  // The non-zero samples heard, in order.
  std::vector<int16_t> Heard() {
    std::vector<int16_t> out;
    for (size_t b = 0; b < sound_.NullBuffers(); ++b) {
      for (const sound_test::PlayedSample& s : sound_test::PlayedSamples(sound_.Log(b))) {
        if (s.value != 0) out.push_back(s.value);
      }
    }
    return out;
  }
  static std::vector<int16_t> CounterSamples(size_t frames) {
    std::vector<int16_t> out;
    for (size_t i = 0; i < frames * kSamplesPerFrame; ++i) out.push_back(sound_test::CounterSample(int64_t(i)));
    return out;
  }
  // Advances 1 ms at a time until done() or limitMs have passed; true when done.
  template <typename Done>
  bool AdvanceUntil(Done done, int limitMs = 10'000) {
    for (int i = 0; i < limitMs; ++i) {
      if (done()) return true;
      vc_.AdvanceMs(1);
    }
    return done();
  }
  uint32_t VideoQueued() {
    uint32_t n = 0;
    player_->GetVideoFrameCount(&n);
    return n;
  }

  static void OnStatus(int32_t status, uint32_t position, uint32_t, uint32_t) {
    std::lock_guard<std::mutex> lock(statusLock_);
    statuses_.push_back({status, position});
  }

  plat::VirtualClock vc_;
  plat::SoundTesting sound_;
  plat::HWND window_ = nullptr;
  std::shared_ptr<WatchedDisplay::Log> shown_ = std::make_shared<WatchedDisplay::Log>();
  std::unique_ptr<CountedPlayer> player_;

  static inline Recordings* recordings_ = nullptr;
  static inline std::mutex statusLock_;
  static inline std::vector<Status> statuses_;
};

}  // namespace zorv::test
