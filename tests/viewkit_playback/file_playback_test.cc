// Recorded stream files played by a player of its own display and sound on
// the virtual clock: what is shown and heard, when, in every play mode.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ZORV_ViewKit.h"
#include "playback_fixture.h"

namespace {

using namespace zorv::test;

constexpr int32_t kEnd = ZORV_ERR_END;

TEST_F(PlaybackTest, PlayShowsEveryPictureOnceInOrderAndPlaysTheAudioOnce) {
  uint32_t duration = 0;
  Open(Files().av, &duration);
  EXPECT_GE(duration, 2'360u);
  vc_.AdvanceMs(500);
  EXPECT_TRUE(Shown().empty()) << "an open alone reads nothing";
  EXPECT_TRUE(Statuses().empty());
  ASSERT_EQ(player_->Play(), 0);
  vc_.AdvanceMs(4'000);
  const std::vector<ShownPicture> shown = Shown();
  ASSERT_EQ(shown.size(), Files().avPictures);
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].ts, 40 * i);
    EXPECT_EQ(shown[i].atMs, shown[0].atMs + 40 * i) << "paced by the time stamps";
  }
  ExpectRightPictures();
  // One report per picture read, then the end once the last has been taken.
  std::vector<Status> want;
  for (uint32_t i = 0; i < Files().avPictures; ++i) want.push_back({0, 40 * i});
  want.push_back({kEnd, 0});
  EXPECT_EQ(Statuses(), want);
  EXPECT_EQ(Heard(), CounterSamples(Files().avPictures)) << "every sample once, in order";
  vc_.AdvanceMs(1'000);
  EXPECT_EQ(Statuses().size(), want.size()) << "reading stays parked at the end";
}

class FastPlay : public PlaybackTest, public ::testing::WithParamInterface<int> {};

TEST_P(FastPlay, ShowsEveryPictureAtTwoOrThreeTimesTheRateWithoutSound) {
  const int speed = GetParam();
  Open(Files().av);
  ASSERT_EQ(player_->FastPlay(speed), 0);
  vc_.AdvanceMs(3'000);
  const std::vector<ShownPicture> shown = Shown();
  ASSERT_EQ(shown.size(), Files().avPictures);
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].ts, 40 * i);
    const double due = shown[0].atMs + 40.0 * static_cast<double>(i) / speed;
    EXPECT_NEAR(shown[i].atMs, due, 1.0) << "picture " << i;
  }
  ExpectRightPictures();
  EXPECT_TRUE(Heard().empty());
  // Normal play after it has sound again.
  ASSERT_EQ(player_->SetPlayPosition(0), 0);
  ASSERT_EQ(player_->Play(), 0);
  vc_.AdvanceMs(3'000);
  EXPECT_EQ(Heard(), CounterSamples(Files().avPictures));
}

INSTANTIATE_TEST_SUITE_P(Speeds, FastPlay, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& info) { return "x" + std::to_string(info.param); });

TEST_F(PlaybackTest, FastPlayBackShowsTheKeyFramesBackwardsThenReportsTheStart) {
  Open(Files().av);
  ASSERT_EQ(player_->SetPlayPosition(2'300), 0);
  ASSERT_EQ(player_->FastPlayBack(), 0);
  vc_.AdvanceMs(1'000);
  const std::vector<uint32_t> ts = ShownTimeStamps();
  ASSERT_FALSE(ts.empty());
  EXPECT_LE(ts.front(), 2'000u);
  EXPECT_EQ(ts.back(), 0u);
  for (size_t i = 1; i < ts.size(); ++i) EXPECT_EQ(ts[i - 1] - ts[i], 400u) << "one key frame after the other";
  const std::vector<ShownPicture> shown = Shown();
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i].atMs - shown[i - 1].atMs, 40u) << "one a frame interval";
  ExpectRightPictures();
  ASSERT_FALSE(Statuses().empty());
  EXPECT_EQ(Statuses().back().status, ZORV_ERR_START);
  EXPECT_TRUE(Heard().empty());
}

TEST_F(PlaybackTest, FrameGOAndFrameBackStepOnePictureEach) {
  Open(Files().av);
  player_->Play();
  ASSERT_TRUE(AdvanceUntil([&] { return Shown().size() >= 15; }));
  ASSERT_EQ(player_->Pause(), 0);
  vc_.AdvanceMs(500);
  const size_t before = Shown().size();
  const uint32_t last = Shown().back().ts;
  for (uint32_t step = 1; step <= 3; ++step) {
    ASSERT_EQ(player_->FrameGO(), 0);
    vc_.AdvanceMs(200);
    ASSERT_EQ(Shown().size(), before + step) << "one picture a step";
    EXPECT_EQ(Shown().back().ts, last + 40 * step);
  }
  // Backwards each step shows the picture before the one on screen (the
  // first too, though the reader had read ahead of it), after the lead-in
  // frames from its key frame, which are decoded but not shown.
  uint32_t previous = last + 40 * 3;
  for (int step = 1; step <= 12; ++step) {
    ASSERT_EQ(player_->FrameBack(), 0);
    vc_.AdvanceMs(200);
    ASSERT_EQ(Shown().size(), before + 3 + step) << "one picture a step";
    const uint32_t ts = Shown().back().ts;
    EXPECT_EQ(ts, previous - 40) << "step " << step << ", across the key frame at 400 too";
    previous = ts;
  }
  ExpectRightPictures();
  EXPECT_EQ(Statuses().back(), (Status{0, previous}));
}

// Each pair goes one picture back and one forwards again, with no wait
// between the calls, so that the lead-in frames of the step back are still
// queued when the step forwards comes; after every second pair the clock
// moves on.
TEST_F(PlaybackTest, AStepForwardsRightAfterAStepBackShowsThePictureAfterTheOneOnScreen) {
  Open(Files().av);
  player_->Play();
  ASSERT_TRUE(AdvanceUntil([&] { return !Shown().empty() && Shown().back().ts == 1'440; }));
  ASSERT_EQ(player_->Pause(), 0);
  vc_.AdvanceMs(500);
  const uint32_t onScreen = Shown().back().ts;
  for (int pair = 1; pair <= 6; ++pair) {
    const size_t before = Shown().size();
    ASSERT_EQ(player_->FrameBack(), 0);
    ASSERT_EQ(player_->FrameGO(), 0);
    EXPECT_EQ(Shown().size(), before + 2) << "pair " << pair << ": each step shows its picture before it returns";
    EXPECT_EQ(ShownTimeStamps(before), (std::vector<uint32_t>{onScreen - 40, onScreen})) << "pair " << pair;
    EXPECT_LE(VideoQueued(), 1u) << "pair " << pair << ": nothing piles up";
    if (pair % 2 == 0) vc_.AdvanceMs(200);
  }
  const size_t settled = Shown().size();
  vc_.AdvanceMs(500);
  EXPECT_EQ(Shown().size(), settled) << "nothing shown after the steps";
  uint32_t playTs = 0;
  player_->GetPlayTimeStamp(&playTs);
  EXPECT_EQ(playTs, onScreen);
  ExpectRightPictures();
}

// The picture stamped 0 is on screen, the reader has read ahead of it: there
// is nothing before it to show.
TEST_F(PlaybackTest, AStepBackFromThePictureStampedZeroShowsNothingLaterAndReportsTheStart) {
  Open(Files().av);
  player_->Play();
  ASSERT_TRUE(AdvanceUntil([&] { return !Shown().empty(); }));
  ASSERT_EQ(player_->Pause(), 0);
  vc_.AdvanceMs(200);
  ASSERT_EQ(ShownTimeStamps(), (std::vector<uint32_t>{0}));
  ASSERT_GT(Statuses().back().position, 0u) << "the reader has read ahead";
  ASSERT_EQ(player_->FrameBack(), 0);
  vc_.AdvanceMs(200);
  EXPECT_EQ(ShownTimeStamps(), (std::vector<uint32_t>{0}));
  EXPECT_EQ(Statuses().back().status, ZORV_ERR_START);
}

// After a pause, a step and a new position the video thread, parked on its
// empty ring, waits for the pre-cache count: the read thread must read that
// far ahead. (Whether it parked before the first frame came is a race here;
// the scripted reader's case shows the read thread's part on its own.)
class PreCache : public PlaybackTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(PreCache, ACountAboveTwoDoesNotStallPlayAfterANewPosition) {
  Open(Files().av);
  player_->Play();
  vc_.AdvanceMs(300);
  ASSERT_EQ(player_->Pause(), 0);
  ASSERT_EQ(player_->FrameGO(), 0);
  vc_.AdvanceMs(200);  // the parked video thread's timer is due: it ticks at once when it runs again
  ASSERT_EQ(player_->SetPlayPosition(1'200), 0);
  ASSERT_EQ(player_->SetPreCacheCount(GetParam()), 0);
  const size_t before = Shown().size();
  ASSERT_EQ(player_->Play(), 0);
  vc_.AdvanceMs(1'000);
  const std::vector<uint32_t> ts = ShownTimeStamps(before);
  ASSERT_GE(ts.size(), 20u);
  for (size_t i = 0; i < ts.size(); ++i) EXPECT_EQ(ts[i], 1'200 + 40 * i);
  ExpectRightPictures();
}

INSTANTIATE_TEST_SUITE_P(Counts, PreCache, ::testing::Values(1, 3, 8),
                         [](const ::testing::TestParamInfo<int32_t>& info) { return std::to_string(info.param); });

// A player that may not play leaves its play threads parked, whatever opens.
struct OpenWhileNotPlaying {
  const char* name;
  uint32_t playState;
  bool fileExists;
};

class OpenNotPlaying : public PlaybackTest, public ::testing::WithParamInterface<OpenWhileNotPlaying> {};

TEST_P(OpenNotPlaying, LeavesThePlayThreadsParked) {
  Open(Files().av);
  player_->Play();
  vc_.AdvanceMs(300);
  ASSERT_EQ(player_->SetPlayState(GetParam().playState), 0);
  vc_.AdvanceMs(100);
  const std::string missing = (Files().folder / "missing.stream").string();
  const char* paths[] = {GetParam().fileExists ? Files().av.c_str() : missing.c_str()};
  uint32_t duration = 0;
  EXPECT_EQ(player_->OpenFile(paths, 1, &duration, 0) == 0, GetParam().fileExists);
  // A thread that spins needs no time to pass (and keeps the clock from
  // moving): watched over a moment of real time first, each ticks once at most.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int64_t video = player_->videoTicks.load();
  int64_t audio = player_->audioTicks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_LE(player_->videoTicks.load(), video + 1) << "the video thread parks";
  ASSERT_LE(player_->audioTicks.load(), audio + 1) << "the audio thread parks";
  vc_.AdvanceMs(10);
  video = player_->videoTicks.load();
  audio = player_->audioTicks.load();
  vc_.AdvanceMs(1'000);
  EXPECT_EQ(player_->videoTicks.load(), video) << "the video thread stays parked";
  EXPECT_EQ(player_->audioTicks.load(), audio) << "the audio thread stays parked";
  // A play mode lets them run again.
  const size_t before = Shown().size();
  ASSERT_EQ(player_->Play(), 0);
  vc_.AdvanceMs(300);
  EXPECT_GT(Shown().size(), before);
}

INSTANTIATE_TEST_SUITE_P(States, OpenNotPlaying,
                         ::testing::Values(OpenWhileNotPlaying{"Paused", 0, true},
                                           OpenWhileNotPlaying{"Stepping", 2, true},
                                           OpenWhileNotPlaying{"PausedFailedOpen", 0, false},
                                           OpenWhileNotPlaying{"SteppingFailedOpen", 2, false}),
                         [](const ::testing::TestParamInfo<OpenWhileNotPlaying>& info) { return info.param.name; });

TEST_F(PlaybackTest, ASeekLandsOnTheKeyGroupAtOrBeforeItsTime) {
  uint32_t duration = 0;
  Open(Files().av, &duration);
  player_->Play();
  vc_.AdvanceMs(300);
  for (const float fraction : {0.6f, 0.1f, 0.9f}) {
    const size_t before = Shown().size();
    ASSERT_EQ(player_->Seek(fraction), 0);
    vc_.AdvanceMs(300);
    const uint32_t target = static_cast<uint32_t>(duration * fraction);
    const std::vector<uint32_t> ts = ShownTimeStamps(before);
    ASSERT_FALSE(ts.empty());
    EXPECT_EQ(ts.front(), target / 400 * 400) << "seek to " << target << " ms";
    for (size_t i = 1; i < ts.size(); ++i) EXPECT_EQ(ts[i], ts[i - 1] + 40);
  }
  ASSERT_EQ(player_->SetPlayPosition(1'300), 0);
  const size_t before = Shown().size();
  vc_.AdvanceMs(100);
  EXPECT_EQ(ShownTimeStamps(before).front(), 1'200u);
  ExpectRightPictures();
}

TEST_F(PlaybackTest, WithLoopingOnPlayStartsAgainFromTheBeginningAndNeverEnds) {
  Open(Files().av);
  ASSERT_EQ(player_->SetPlayLoop(1), 0);
  player_->Play();
  vc_.AdvanceMs(2'400 * 2 + 1'000);
  const std::vector<uint32_t> ts = ShownTimeStamps();
  ASSERT_GE(ts.size(), 2 * Files().avPictures + 20);
  for (size_t i = 0; i < ts.size(); ++i) EXPECT_EQ(ts[i], 40 * (i % Files().avPictures)) << "picture " << i;
  ExpectRightPictures();
  for (const Status& s : Statuses()) EXPECT_EQ(s.status, 0);
  EXPECT_EQ(Statuses()[Files().avPictures].position, 0u) << "positions start again";
}

TEST_F(PlaybackTest, StopThenResumeReadsFromTheStartWithoutSound) {
  Open(Files().av);
  player_->Play();
  vc_.AdvanceMs(600);
  const size_t heard = Heard().size();
  ASSERT_GT(heard, 0u);
  ASSERT_EQ(player_->Stop(), 0);
  vc_.AdvanceMs(300);
  const size_t stopped = Shown().size();
  ASSERT_EQ(player_->Resume(), 0);
  vc_.AdvanceMs(200);
  EXPECT_EQ(ShownTimeStamps(stopped).front(), 0u);
  ExpectRightPictures();
  EXPECT_LE(Heard().size(), heard) << "no new sound";
}

// At the end the report waits for the video thread to take the last frame;
// a player that is paused, stepping or being released does not, and nothing
// waits behind it.
class AtTheEnd : public PlaybackTest {
 protected:
  // Plays until the reader has read the end and waits for the ring.
  void PlayIntoTheEndWait() {
    Open(Files().av);
    player_->Play();
    const uint32_t lastButOne = 40 * static_cast<uint32_t>(Files().avPictures - 2);
    ASSERT_TRUE(AdvanceUntil([&] { return !Shown().empty() && Shown().back().ts == lastButOne; }));
    vc_.AdvanceMs(15);  // the read thread's next look at the ring reads the end
    ASSERT_EQ(VideoQueued(), 1u);
    ASSERT_NE(Statuses().back().status, kEnd);
  }
};

TEST_F(AtTheEnd, PausingEndsTheWaitAndTheEndIsReported) {
  PlayIntoTheEndWait();
  ASSERT_EQ(player_->Pause(), 0);
  vc_.AdvanceMs(10);
  EXPECT_EQ(Statuses().back(), (Status{kEnd, 0}));
  EXPECT_EQ(VideoQueued(), 1u) << "the last frame stays queued";
  uint32_t position = 1;
  EXPECT_EQ(player_->GetPlayPosition(&position), 0);
  EXPECT_EQ(player_->Resume(), 0);
  vc_.AdvanceMs(100);
  EXPECT_EQ(Shown().back().ts, 40 * (Files().avPictures - 1));
}

TEST_F(AtTheEnd, SteppingPastTheEndReportsItEachTimeAndReturns) {
  PlayIntoTheEndWait();
  ASSERT_EQ(player_->Pause(), 0);
  vc_.AdvanceMs(10);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(player_->FrameGO(), 0);
    EXPECT_EQ(Statuses().back(), (Status{kEnd, 0}));
  }
  EXPECT_EQ(Shown().back().ts, 40 * (Files().avPictures - 1)) << "the last picture was stepped onto";
}

TEST_F(AtTheEnd, ReleasingEndsTheWaitAndTheEndIsReportedOnce) {
  PlayIntoTheEndWait();
  vc_.SetAutoAdvance(true);
  player_->Close();
  vc_.SetAutoAdvance(false);
  const std::vector<Status> statuses = Statuses();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), Status{kEnd, 0}), 1);
}

TEST_F(PlaybackTest, AFileWithoutVideoPlaysAtTheAudiosPaceWithNothingDropped) {
  Open(Files().audioOnly);
  player_->Play();
  vc_.AdvanceMs(7'000);
  EXPECT_EQ(Heard(), CounterSamples(Files().audioFrames));
  EXPECT_EQ(Statuses().back(), (Status{kEnd, 0}));
  EXPECT_GT(Statuses().size(), 4u) << "read in several pumps";
  // Heard in real time: the last sample 3.2 s after the first.
  const plat::PlayedLog log = sound_.Log(0);
  const std::vector<sound_test::PlayedSample> samples = sound_test::PlayedSamples(log);
  int64_t first = -1, last = -1;
  for (const sound_test::PlayedSample& s : samples) {
    if (s.value == 0) continue;
    if (first < 0) first = s.ns;
    last = s.ns;
  }
  EXPECT_NEAR(static_cast<double>(last - first) / 1e6, 40.0 * Files().audioFrames - 1000.0 / 8000, 1.0);
}

TEST_F(PlaybackTest, LoopingAFileWithoutVideoLeavesTheFileExportsFree) {
  Open(Files().audioOnly);
  ASSERT_EQ(player_->SetPlayLoop(1), 0);
  player_->Play();
  vc_.AdvanceMs(6'000);
  // Without a bound on a pump these would wait for ever behind the read thread.
  uint32_t position = 0;
  EXPECT_EQ(player_->GetPlayPosition(&position), 0);
  EXPECT_EQ(player_->Pause(), 0);
  // The first pass whole and in order, then the start again.
  const std::vector<int16_t> heard = Heard();
  const std::vector<int16_t> once = CounterSamples(Files().audioFrames);
  ASSERT_GT(heard.size(), once.size() + kSamplesPerFrame);
  EXPECT_EQ(std::vector<int16_t>(heard.begin(), heard.begin() + static_cast<ptrdiff_t>(once.size())), once);
  EXPECT_EQ(heard[once.size()], once[0]);
}

TEST_F(PlaybackTest, OnALivePlayerFrameGOAndSetRuleHaveNoReaderButStillStepAndTakeTheRule) {
  void* player = player_.get();  // the handle behind the exports
  ASSERT_EQ(ZORV_Play_PlayStream(player, 0), 0);
  for (const Bytes& frame : FixtureFrames(Files().d1)) {
    ASSERT_EQ(ZORV_Play_InputStream(player, frame.data(), static_cast<int32_t>(frame.size()), 1, 1), 0);
  }
  for (uint32_t step = 0; step < 3; ++step) {
    EXPECT_EQ(ZORV_Play_FrameGO(player), ZORV_ERR_NO_READER);
    ASSERT_EQ(Shown().size(), step + 1);
    EXPECT_EQ(Shown().back().ts, 40 * step);
  }
  ExpectRightPictures();
  const Bytes rule = RuleFrame(2000, 0x5A);
  EXPECT_EQ(ZORV_Play_SetRule(player, rule.data(), static_cast<uint32_t>(rule.size())), ZORV_ERR_NO_READER);
  EXPECT_EQ(player_->RuleBlock().bytes[100], 0x5A) << "the rule to draw was taken all the same";
  EXPECT_EQ(player_->RuleBlock().EventWindow(), 2000u);
}

}  // namespace
