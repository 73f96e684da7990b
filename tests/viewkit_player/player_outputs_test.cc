// Players with their own display and sound (VideoRender on the headless
// display, AudioOut on the null sound device) on the virtual clock: what
// reaches the screen and the speaker, and when.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <stdexcept>

#include "display/display_fixture.h"
#include "platform/clock/virtual_clock.h"
#include "platform/display/display_controls.h"
#include "platform/sound/sound_testing.h"
#include "player_fakes.h"
#include "sound/sound_test_support.h"
#include "virtual_time.h"

namespace {

using namespace zorv::test;

constexpr int64_t kMs = 1'000'000;

class RealOutputs : public ::testing::Test {
 protected:
  RealOutputs() {
    setenv("ZORV_DISPLAY", "headless", 1);
    sound_test::UseBackend("null");
    plat::ResetDesktop();
    plat::ResetDisplayControls();
    InitTiming();
  }
  ~RealOutputs() override {
    if (player_) player_->Close();
    for (plat::HWND w : windows_) plat::DestroyWindow(w);
    EndTimerPeriod();
  }

  // A player showing in a window whose client area is width x height at (x, y).
  PlayMan& Open(int32_t width, int32_t height, int32_t x = 0, int32_t y = 0) {
    windows_.push_back(plat::CreateWindowA("player", plat::WS_POPUP | plat::WS_VISIBLE, x, y, width, height));
    player_ = std::make_unique<PlayMan>();
    EXPECT_EQ(player_->Open(windows_.back()), 0);
    plat::ClearPresentLog();
    vc_.WaitIdle();
    return *player_;
  }
  int32_t In(const Bytes& frame, uint8_t cont = 1, uint8_t show = 1) {
    const int32_t r = player_->InputStream(frame.data(), static_cast<int32_t>(frame.size()), cont, show);
    vc_.WaitIdle();
    return r;
  }
  // Times of the presents into the player's window, ms of the virtual clock.
  std::vector<int64_t> Presents() {
    std::vector<int64_t> out;
    for (const plat::PresentRecord& r : plat::PresentLog()) {
      if (r.window == windows_.back()) out.push_back(r.timeNs / kMs);
    }
    return out;
  }
  int64_t NowMsOfClock() const { return vc_.Now() / kMs; }

  plat::VirtualClock vc_;
  plat::SoundTesting sound_;
  std::vector<plat::HWND> windows_;
  std::unique_ptr<PlayMan> player_;
};

// The pictures of a fixture as decoded here, each checked against ffmpeg's.
std::vector<Bytes> DecodedPictures(const H264Fixture& f) {
  void* decoder = nullptr;
  ZORV_VideoDec_Init(&decoder);
  std::vector<Bytes> out;
  for (size_t i = 0; i < f.frames.size(); ++i) {
    ZORV_VIDEO_PICTURE p{};
    EXPECT_EQ(ZORV_VideoDec_Decode(decoder, f.frames[i].data(), static_cast<int32_t>(f.frames[i].size()), &p), 0);
    out.emplace_back(p.data, p.data + p.size);
    EXPECT_EQ(Md5Hex(p.data, p.size), f.pictures[i].md5) << "picture " << i;
  }
  ZORV_VideoDec_Release(decoder);
  return out;
}

// Audio frame k of a stream: 40 ms of G.711 whose samples all decode to one
// value of their own.
int16_t AudioValue(size_t k) { return static_cast<int16_t>(1024 * (k + 1)); }

// When each audio frame's first sample was first heard, by the value its
// samples decode to; ms.
std::map<int16_t, int64_t> FirstHeard(const plat::PlayedLog& log) {
  std::map<int16_t, int64_t> heard;
  for (const sound_test::PlayedSample& s : sound_test::PlayedSamples(log)) {
    if (s.value != 0) heard.emplace(s.value, s.ns / kMs);
  }
  return heard;
}

int16_t DecodedValue(const Bytes& audioFrame) {
  void* decoder = nullptr;
  ZORV_AudioDec_Init(&decoder);
  ZORV_AUDIO_FRAME pcm{};
  ZORV_AudioDec_Decode(decoder, audioFrame.data(), static_cast<int32_t>(audioFrame.size()), &pcm);
  int16_t v = 0;
  std::memcpy(&v, pcm.data, 2);
  ZORV_AudioDec_Release(decoder);
  return v;
}

class Fixtures : public RealOutputs, public ::testing::WithParamInterface<const char*> {};

TEST_P(Fixtures, FedAFrameAheadEachPictureShowsAtItsTimeStampAndTheAudioAsThePreRollGives) {
  const H264Fixture f = LoadH264Fixture(GetParam());
  ASSERT_FALSE(f.frames.empty());
  const std::vector<Bytes> pictures = DecodedPictures(f);
  PlayMan& player = Open(f.pictures[0].width, f.pictures[0].height);
  player.SetPlaySpeed(1.0f, 100.0f, 0);  // only the time stamps can pace at 40 ms
  const std::vector<Bytes> video = FixtureFrames(f, 1, 5000);
  std::vector<Bytes> audio;
  for (size_t k = 0; k < video.size(); ++k) audio.push_back(G711Frame(5000 + 40 * static_cast<uint32_t>(k), 320, AudioValue(k)));
  auto feed = [&](size_t k) {
    ASSERT_EQ(player.InputStream(video[k].data(), static_cast<int32_t>(video[k].size()), 1, 1), 0);
    ASSERT_EQ(player.InputStream(audio[k].data(), static_cast<int32_t>(audio[k].size()), 1, 1), 0);
  };
  player.SetPlayState(0);
  feed(0);
  feed(1);
  const int64_t t0 = NowMsOfClock();
  player.SetPlayState(1);
  vc_.WaitIdle();
  const plat::RECT client{0, 0, f.pictures[0].width, f.pictures[0].height};
  for (size_t k = 0; k < video.size(); ++k) {
    // Picture k is on the screen from its time stamp on, equal to ffmpeg's
    // decoding wherever it fills the window one to one.
    ASSERT_EQ(Presents().size(), k + 1) << "picture " << k;
    EXPECT_EQ(Presents().back(), t0 + 40 * static_cast<int64_t>(k)) << "picture " << k;
    if (f.pictures[k].width == f.pictures[0].width) {
      EXPECT_EQ(plat::ReadScreen(client), ExpectedPixels(pictures[k], f.pictures[k].width, f.pictures[k].height))
          << "picture " << k;
    }
    if (k + 2 < video.size()) feed(k + 2);
    vc_.AdvanceMs(40);
  }
  vc_.AdvanceMs(500);
  EXPECT_EQ(Presents().size(), video.size());
  // 640 bytes a frame: the fourth write completes the 2,560-byte pre-roll,
  // so the sound starts 120 ms after the first frame, and frame k is heard
  // 40 ms after frame k - 1.
  const std::map<int16_t, int64_t> heard = FirstHeard(sound_.Log(0));
  for (size_t k = 0; k < audio.size(); ++k) {
    const auto at = heard.find(DecodedValue(audio[k]));
    ASSERT_NE(at, heard.end()) << "audio frame " << k << " never heard";
    EXPECT_EQ(at->second, t0 + 120 + 40 * static_cast<int64_t>(k)) << "audio frame " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(H264, Fixtures, ::testing::Values("d1", "cif", "qcif", "resize"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

class Speeds : public RealOutputs, public ::testing::WithParamInterface<int> {};

TEST_P(Speeds, QueuedFramesShowTwentyFivePicturesAVirtualSecondTimesTheSpeed) {
  const int speed = GetParam();
  PlayMan& player = Open(352, 288);
  player.SetPlaySpeed(static_cast<float>(speed), 40.0f, 0);
  player.SetPlayState(0);
  for (const Bytes& f : FixtureFrames(LoadH264Fixture("cif"), 3)) ASSERT_EQ(In(f), 0);
  const int64_t t0 = NowMsOfClock();
  player.SetPlayState(1);
  vc_.AdvanceMs(999);
  const std::vector<int64_t> presents = Presents();
  ASSERT_EQ(presents.size(), static_cast<size_t>(25 * speed));
  for (size_t i = 0; i < presents.size(); ++i) EXPECT_EQ(presents[i], t0 + static_cast<int64_t>(i) * 40 / speed);
}

INSTANTIATE_TEST_SUITE_P(OneAndTwo, Speeds, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return "x" + std::to_string(info.param); });

TEST_F(RealOutputs, PauseStepsAndClearCache) {
  PlayMan& player = Open(352, 288);
  const H264Fixture cif = LoadH264Fixture("cif");
  const std::vector<Bytes> pictures = DecodedPictures(cif);
  for (const Bytes& f : FixtureFrames(cif, 1)) ASSERT_EQ(In(f), 0);
  for (uint32_t ts = 0; ts < 800; ts += 40) ASSERT_EQ(In(G711Frame(ts, 320)), 0);
  vc_.AdvanceMs(200);
  ASSERT_EQ(player.SetPlayState(0), 0);
  const size_t paused = Presents().size();
  vc_.AdvanceMs(1000);
  EXPECT_EQ(Presents().size(), paused) << "nothing shows while paused";
  // Each step shows the next picture at once, and only that one.
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(player.SetPlayState(2), 0);
    vc_.AdvanceMs(500);
    ASSERT_EQ(Presents().size(), paused + i + 1);
    EXPECT_EQ(plat::ReadScreen({0, 0, 352, 288}), ExpectedPixels(pictures[paused + i], 352, 288));
  }
  // A clear empties the rings, silences the sound and clears the picture
  // surface; a repaint then shows it black.
  ASSERT_EQ(player.ClearCache(), 0);
  uint32_t queued = 1;
  player.GetVideoFrameCount(&queued);
  EXPECT_EQ(queued, 0u);
  player.GetAudioFrameCount(&queued);
  EXPECT_EQ(queued, 0u);
  player.RepaintWindow();
  EXPECT_EQ(plat::ReadScreenPixel(100, 100), 0u);
  ASSERT_EQ(player.SetPlayState(1), 0);
  EXPECT_EQ(In(cif.frames[1]), ZORV_ERR_GENERAL) << "the ring waits for a key frame";
}

TEST_F(RealOutputs, ALeadWaitFollowsTheAudioAndCloseEndsIt) {
  PlayMan& player = Open(352, 288);
  player.SetAdjustPri(0);
  const H264Fixture cif = LoadH264Fixture("cif");
  ASSERT_EQ(In(G711Frame(30000, 320)), 0);
  player.ClearCache();  // the play time stamp is 0 now, the next frame "leads" by 30 s
  Bytes key = cif.frames[0];
  Restamp(key, 30000);
  const int64_t t0 = NowMsOfClock();
  ASSERT_EQ(In(key), 0);
  vc_.AdvanceMs(300);
  EXPECT_TRUE(Presents().empty());
  ASSERT_EQ(In(G711Frame(29990, 320)), 0);  // the audio catches up
  vc_.AdvanceMs(60);
  ASSERT_EQ(Presents().size(), 1u);
  EXPECT_LE(Presents()[0], t0 + 360);
  // Another frame far ahead; Close ends its wait at once.
  Bytes next = cif.frames[1];
  Restamp(next, 70000);
  ASSERT_EQ(In(next), 0);
  vc_.AdvanceMs(100);
  EXPECT_EQ(VirtualNsOf(vc_, [&player] { player.Close(); }), 0) << "Close ends the wait in the same instant";
}

int g_drawCalls = 0;

void DrawOnceThrowing(plat::HDC, int32_t, int32_t, uint32_t, uint32_t) {
  if (++g_drawCalls == 3) throw std::runtime_error("drawing failed");
}

TEST_F(RealOutputs, ADrawingCallbackThatThrowsOnceDoesNotFreezeVideo) {
  PlayMan& player = Open(352, 288);
  g_drawCalls = 0;
  ASSERT_EQ(player.RegOnDrawCallBack(DrawOnceThrowing, 1, 2), 0);
  player.SetPlaySpeed(1.0f, 40.0f, 0);
  const int64_t t0 = NowMsOfClock();
  for (const Bytes& f : FixtureFrames(LoadH264Fixture("cif"), 1)) ASSERT_EQ(In(f), 0);
  vc_.AdvanceMs(2000);
  const std::vector<int64_t> presents = Presents();
  ASSERT_EQ(presents.size(), 20u);
  EXPECT_EQ(presents.back(), t0 + 19 * 40);
  EXPECT_EQ(g_drawCalls, 20);
}

}  // namespace
