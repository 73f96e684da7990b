// A minute of live video and audio through a player on the virtual clock,
// its pictures on the headless display, its sound on the null device playing
// half a percent fast or slow: with either master, every audio frame is heard
// within one frame of the pre-roll latency after its picture was shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <tuple>

#include "platform/clock/virtual_clock.h"
#include "platform/display/display_controls.h"
#include "platform/display/window.h"
#include "platform/sound/sound_testing.h"
#include "player_fakes.h"
#include "sound/sound_test_support.h"

namespace {

using namespace zorv::test;

constexpr uint32_t kFrames = 1500;  // 60 s at 25 a second
constexpr uint32_t kFrameMs = 40;
constexpr uint32_t kFrameSamples = 320;

// Audio frame k: every sample k + 1, so that the played log tells which frame
// a sample belongs to.
Bytes NumberedAudio(uint32_t k) {
  return AudioFrame(ZORV_CODEC_PCM16, kFrameMs * k, std::vector<int16_t>(kFrameSamples, static_cast<int16_t>(k + 1)));
}

// When the first sample of each audio frame was first heard, ms; -1 never.
std::vector<int64_t> HeardMs(const plat::PlayedLog& log) {
  std::vector<int64_t> heard(kFrames, -1);
  for (const sound_test::PlayedSample& s : sound_test::PlayedSamples(log)) {
    if (s.value <= 0 || static_cast<uint32_t>(s.value) > kFrames) continue;
    int64_t& at = heard[static_cast<size_t>(s.value - 1)];
    if (at < 0) at = s.ns / 1'000'000;
  }
  return heard;
}

using Setup = std::tuple<bool, int32_t>;  // video is the master, device rate offset (ppm)

class AvSync : public ::testing::TestWithParam<Setup> {};

TEST_P(AvSync, AudioIsHeardWithinOneFrameOfThePreRollLatencyOfItsPicture) {
  const auto [videoMaster, rateOffsetPpm] = GetParam();
  sound_test::UseBackend("null");
  setenv("ZORV_DISPLAY", "headless", 1);
  plat::ResetDesktop();
  plat::VirtualClock vc;
  plat::SoundTesting sound;
  sound.SetNullOptions({.rateOffsetPpm = rateOffsetPpm});
  InitTiming();
  plat::HWND window = plat::CreateWindowA("player", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0, 352, 288);
  PlayMan player;
  ASSERT_EQ(player.Open(window), 0);
  plat::ClearPresentLog();
  player.SetAdjustPri(videoMaster ? 1 : 0);
  player.SetPlaySpeed(1.0f, 40.0f, 0);

  const std::vector<Bytes> video = FixtureFrames(LoadH264Fixture("cif"), kFrames / 20);
  ASSERT_EQ(video.size(), kFrames);
  auto feed = [&](uint32_t k) {
    const Bytes audio = NumberedAudio(k);
    ASSERT_EQ(player.InputStream(video[k].data(), static_cast<int32_t>(video[k].size()), 1, 1), 0);
    ASSERT_EQ(player.InputStream(audio.data(), static_cast<int32_t>(audio.size()), 1, 1), 0);
  };
  player.SetPlayState(0);
  feed(0);
  feed(1);
  const int64_t t0 = vc.Now() / 1'000'000;
  player.SetPlayState(1);
  vc.WaitIdle();
  for (uint32_t k = 2; k < kFrames; ++k) {
    feed(k);  // live: each frame arrives one frame ahead of its time
    vc.AdvanceMs(kFrameMs);
  }
  vc.AdvanceMs(1000);

  std::vector<int64_t> shownMs;
  for (const plat::PresentRecord& r : plat::PresentLog()) shownMs.push_back(r.timeNs / 1'000'000);
  ASSERT_EQ(shownMs.size(), kFrames);
  const std::vector<int64_t> heard = HeardMs(sound.Log(0));
  // An ideal device hears each write 120 ms after it (the 2,560-byte pre-roll
  // starts playing with the fourth 40 ms frame, and each wrap of the
  // four-second buffer seats the play cursor where it stands already).
  constexpr int64_t kIdealMinMs = 120, kIdealMaxMs = 120;
  int64_t lowest = INT64_MAX, highest = INT64_MIN;
  for (uint32_t k = 0; k < kFrames; ++k) {
    ASSERT_EQ(shownMs[k], t0 + kFrameMs * k) << "picture " << k << " off its time";
    ASSERT_GE(heard[k], 0) << "audio frame " << k << " never heard";
    const int64_t offset = heard[k] - shownMs[k];
    EXPECT_GE(offset, kIdealMinMs - kFrameMs) << "frame " << k;
    EXPECT_LE(offset, kIdealMaxMs + kFrameMs) << "frame " << k;
    lowest = std::min(lowest, offset);
    highest = std::max(highest, offset);
  }
  RecordProperty("heard_after_shown_ms", std::to_string(lowest) + "-" + std::to_string(highest));
  player.Close();
  plat::DestroyWindow(window);
  EndTimerPeriod();
}

INSTANTIATE_TEST_SUITE_P(Minute, AvSync,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(5000, -5000)),
                         [](const ::testing::TestParamInfo<Setup>& info) {
                           std::string name = std::get<0>(info.param) ? "VideoMaster" : "AudioMaster";
                           return name.append(std::get<1>(info.param) > 0 ? "_DeviceFast" : "_DeviceSlow");
                         });

}  // namespace
