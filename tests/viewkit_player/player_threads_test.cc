// The player's threads against each other, on the real clock (built for
// ThreadSanitizer too): frames from two threads, settings, display and sound
// operations, play states, clearing and Close while both ticks run, with the
// headless display and the null sound device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/display/display_controls.h"
#include "platform/display/window.h"
#include "player_fakes.h"
#include "sound/sound_test_support.h"

namespace {

using namespace zorv::test;

// The frames each feeder thread sends, built once and only read by the threads of every run.
struct Feeds {
  std::vector<Bytes> video;
  std::vector<Bytes> audio;
  std::vector<Bytes> mv;
};

// The qcif fixture twice over, stamped every 40 ms from 0; one 320-sample G.711 frame per video
// frame at the same stamp; and a rule frame followed by three motion frames 400 ms apart.
Feeds MakeFeeds() {
  Feeds f;
  f.video = FixtureFrames(LoadH264Fixture("qcif"), 2);
  for (uint32_t i = 0; i < f.video.size(); ++i) f.audio.push_back(G711Frame(40 * i, 320));
  f.mv = {RuleFrame(2000), MotionFrame(0), MotionFrame(400), MotionFrame(800)};
  return f;
}

// Sends each video frame, then its audio frame, then one of the four MV frames. The index (i +
// round) % 4 shifts the cycle by one each round; for example, round 1 starts with the motion frame
// stamped 0. Results are not checked, since clears and Close run at the same time.
void Feed(PlayMan& player, const Feeds& f, uint32_t round, uint8_t cont) {
  for (size_t i = 0; i < f.video.size(); ++i) {
    player.InputStream(f.video[i].data(), static_cast<int32_t>(f.video[i].size()), cont, 1);
    player.InputStream(f.audio[i].data(), static_cast<int32_t>(f.audio[i].size()), cont, 1);
    const Bytes& mv = f.mv[(i + round) % f.mv.size()];
    player.InputStream(mv.data(), static_cast<int32_t>(mv.size()), cont, 1);
  }
}

void DrawNothing(plat::HDC, int32_t, int32_t, uint32_t, uint32_t) {}

// Sleeps on the real clock; this test does not use the virtual clock.
void Settle(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

TEST(PlayerThreads, FramesSettingsStatesClearingAndCloseAgainstBothTicks) {
  sound_test::UseBackend("null");
  setenv("ZORV_DISPLAY", "headless", 1);
  plat::ResetDesktop();
  InitTiming();
  plat::HWND windows[2] = {plat::CreateWindowA("a", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0, 176, 144),
                           plat::CreateWindowA("b", plat::WS_POPUP | plat::WS_VISIBLE, 200, 0, 176, 144)};
  const Feeds feeds = MakeFeeds();
  // Each run opens a fresh player on the same two windows.
  for (int run = 0; run < 3; ++run) {
    PlayMan player;
    ASSERT_EQ(player.Open(windows[0]), 0);
    // Emptied here so that the check at the end counts only this run's presents.
    plat::ClearPresentLog();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (uint8_t feeder = 0; feeder < 2; ++feeder) {
      threads.emplace_back([&, feeder] {
        // Feeder 0 marks every frame continuous; feeder 1 alternates continuous and not, round by
        // round.
        for (uint32_t round = 0; !stop.load(); ++round) Feed(player, feeds, round, feeder == 0 ? 1 : round % 2);
      });
    }
    threads.emplace_back([&] {
      for (uint32_t i = 0; !stop.load(); ++i) {
        // The moduli differ (2, 3, 4, 5, 7, 40), so the mix of settings changes from one pass to
        // the next.
        player.SetPlaySpeed(i % 3 == 0 ? 2.0f : 1.0f, 20.0f + i % 40, static_cast<uint8_t>(i % 2));
        player.SetPreCacheCount(1 + i % 4);
        player.SetAdjustPri(static_cast<uint8_t>(i % 5 != 0));
        player.SetVideoType(static_cast<uint8_t>(i % 7 != 0));
        player.SetAudio(static_cast<uint8_t>(i % 3 != 0));
        player.SetCacheProperty(static_cast<uint8_t>(i % 2));
        player.SetVolume(-static_cast<int32_t>(i % 1000));
        int32_t volume = 0;
        uint32_t n = 0;
        player.GetVolume(&volume);
        player.GetPlayTimeStamp(&n);
        player.GetVideoFrameCount(&n);
        player.GetAudioFrameCount(&n);
        player.ChangeDisplayWnd(windows[i % 2]);
        player.RegOnDrawCallBack(i % 2 ? DrawNothing : nullptr, i, 0);
        const plat::RECT part{0, 0, 88, 72};
        // When i % 3 is not 0, the part display goes to the window that does not hold the main
        // display; otherwise it gets a null window.
        player.SetPartDisplay(i % 3 ? windows[1 - i % 2] : nullptr, &part);
        player.RepaintWindow();
        Settle(std::chrono::milliseconds(1));
      }
    });
    threads.emplace_back([&] {
      for (uint32_t i = 0; !stop.load(); ++i) {
        // The states cycle play, play, step, pause, with a clear on every fifth pass.
        player.SetPlayState(i % 4 == 3 ? 0 : i % 4 == 2 ? 2 : 1);
        if (i % 5 == 0) player.ClearCache();
        Settle(std::chrono::milliseconds(3));
      }
    });
    Settle(std::chrono::milliseconds(400));
    // For 20 ms afterwards, all four threads keep calling the closed player.
    player.Close();  // with everything still running
    Settle(std::chrono::milliseconds(20));
    stop.store(true);
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(plat::PresentLog().empty()) << "run " << run;
  }
  for (plat::HWND w : windows) plat::DestroyWindow(w);
  EndTimerPeriod();
}

}  // namespace
