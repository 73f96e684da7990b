// The play ticks on the virtual clock, watched through a fake display and a
// fake sound output: pacing by time stamps and by the frame interval, the
// speed, pause and steps, clearing, the lag skip and the lead wait, the
// audio trim, the empty audio ticks, motion pairing, display re-opens, and
// ticks that throw.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>

#include "player_fixture.h"
#include "virtual_time.h"
#include "zorv_errors.h"

namespace {

using namespace zorv::test;

class PlayerTicks : public FakePlayerTest {
 protected:
  const H264Fixture cif_ = LoadH264Fixture("cif");
};

std::vector<uint32_t> Every(uint32_t step, uint32_t from, size_t n) {
  std::vector<uint32_t> v;
  for (size_t i = 0; i < n; ++i) v.push_back(from + step * static_cast<uint32_t>(i));
  return v;
}

TEST_F(PlayerTicks, EachFixtureFedAFrameAheadShowsInOrderAtItsTimeStampsWithItsAudio) {
  for (const char* name : {"d1", "cif", "qcif", "resize"}) {
    SCOPED_TRACE(name);
    FakePlayer p;
    ASSERT_EQ(p.player->Open(nullptr), 0);
    // Only the time stamps can pace frames 40 ms apart: the interval is 100 ms.
    p.player->SetPlaySpeed(1.0f, 100.0f, 0);
    const H264Fixture f = LoadH264Fixture(name);
    ASSERT_FALSE(f.frames.empty());
    const uint32_t t0 = NowMs();
    const std::vector<Bytes> video = FixtureFrames(f, 1, 5000);
    auto feed = [&](size_t i) {
      const Bytes audio = G711Frame(5000 + 40 * static_cast<uint32_t>(i), 320, static_cast<int16_t>(100 * i));
      ASSERT_EQ(p.player->InputStream(video[i].data(), static_cast<int32_t>(video[i].size()), 1, 1), 0);
      ASSERT_EQ(p.player->InputStream(audio.data(), static_cast<int32_t>(audio.size()), 1, 1), 0);
    };
    p.player->SetPlayState(0);
    feed(0);
    feed(1);
    p.player->SetPlayState(1);
    vc_.WaitIdle();
    for (size_t i = 2; i < video.size(); ++i) {
      feed(i);  // one frame ahead of the one due next
      vc_.AdvanceMs(40);
    }
    vc_.AdvanceMs(200);
    const std::vector<Shown> shown = p.ShownSoFar();
    ASSERT_EQ(shown.size(), f.pictures.size());
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i].md5, f.pictures[i].md5) << "picture " << i;
      EXPECT_EQ(shown[i].atMs, t0 + 40 * i) << "picture " << i;
    }
    const std::vector<Written> written = p.WrittenSoFar();
    ASSERT_EQ(written.size(), video.size());
    for (size_t i = 0; i < written.size(); ++i) {
      EXPECT_EQ(written[i].atMs, t0 + 40 * i) << "audio frame " << i;
      EXPECT_EQ(written[i].pcm.size(), 640u);
    }
    // A new size opens the display again before the picture shows.
    std::vector<std::pair<uint32_t, uint32_t>> opens{{f.pictures[0].width, f.pictures[0].height}};
    if (f.pictures.back().width != f.pictures[0].width) {
      opens.emplace_back(f.pictures.back().width, f.pictures.back().height);
    }
    EXPECT_EQ(p.display->opens, opens);
    p.player->Close();
  }
}

class QueuedFrames : public PlayerTicks, public ::testing::WithParamInterface<float> {};

TEST_P(QueuedFrames, ShowTwentyFivePicturesAVirtualSecondTimesTheSpeed) {
  const float speed = GetParam();
  p_.player->SetPlaySpeed(speed, 40.0f, 0);
  p_.player->SetPlayState(0);
  InAll(FixtureFrames(cif_, 3));
  const uint32_t t0 = NowMs();
  p_.player->SetPlayState(1);
  vc_.AdvanceMs(999);
  EXPECT_EQ(ShownTimes(), Every(static_cast<uint32_t>(40 / speed), t0, static_cast<size_t>(25 * speed)));
  vc_.AdvanceMs(3000);
  ExpectPictures(cif_, 60);
}

INSTANTIATE_TEST_SUITE_P(Speeds, QueuedFrames, ::testing::Values(1.0f, 2.0f));

TEST_F(PlayerTicks, AdaptiveCatchUpShortensTheDelaysOfABacklog) {
  p_.player->SetPlayState(0);
  InAll(FixtureFrames(cif_, 1));  // 20 frames
  const uint32_t t0 = NowMs();
  p_.player->SetPlayState(1);  // adaptive is on by default
  vc_.AdvanceMs(2000);
  const std::vector<uint32_t> times = ShownTimes();
  ASSERT_EQ(times.size(), 20u);
  // 19 behind: at once until 15 remain, then half of 40 ms, and so on down to 40.
  EXPECT_EQ(times[4], t0) << "more than 15 queued: no wait";
  EXPECT_EQ(times[5] - times[4], 20u);
  EXPECT_EQ(times[19] - times[18], 40u);
}

TEST_F(PlayerTicks, PauseParksBothThreadsAndPlayResumesThem) {
  InAll(FixtureFrames(cif_, 1));
  vc_.AdvanceMs(200);  // frames 0 to 5 at 0, 40, ... 200
  const size_t before = ShownTimes().size();
  ASSERT_EQ(p_.player->SetPlayState(0), 0);
  vc_.AdvanceMs(1000);
  EXPECT_EQ(ShownTimes().size(), before);
  EXPECT_EQ(p_.sound->stops, 1u) << "pause stops the sound";
  ASSERT_EQ(p_.player->SetPlayState(1), 0);
  vc_.AdvanceMs(2000);
  ExpectPictures(cif_, 20);
  EXPECT_EQ(p_.player->SetPlayState(3), ZORV_ERR_INVALID_ARG);
}

TEST_F(PlayerTicks, EachStepShowsOnePictureAtOnceAndSetsThePlayTimeStamp) {
  ASSERT_EQ(p_.player->SetPlayState(2), 0) << "an empty ring: nothing to show";
  EXPECT_TRUE(ShownTimes().empty());
  InAll(FixtureFrames(cif_, 1, 1000));
  for (size_t i = 0; i < 5; ++i) {
    ASSERT_EQ(p_.player->SetPlayState(2), 0);
    vc_.AdvanceMs(500);  // the play threads stay parked
    EXPECT_EQ(ShownTimes().size(), i + 1);
    EXPECT_EQ(PlayTs(), 1000 + 40 * i);
  }
  ExpectPictures(cif_, 5);
  EXPECT_EQ(VideoQueued(), 15u);
}

TEST_F(PlayerTicks, ClearCacheEmptiesTheRingsAndTheVideoRingWaitsForAKeyFrame) {
  p_.player->SetPlayState(0);
  InAll(FixtureFrames(cif_, 1, 1000));
  ASSERT_EQ(In(G711Frame(1000, 320)), 0);
  p_.player->SetPlayState(2);
  EXPECT_EQ(PlayTs(), 1000u);
  ASSERT_EQ(p_.player->ClearCache(), 0);
  EXPECT_EQ(VideoQueued(), 0u);
  EXPECT_EQ(AudioQueued(), 0u);
  EXPECT_EQ(PlayTs(), 0u);
  EXPECT_EQ(p_.sound->clears, 1u);
  EXPECT_EQ(p_.display->clears, 1u);
  EXPECT_EQ(In(cif_.frames[1]), ZORV_ERR_GENERAL);
  EXPECT_EQ(In(cif_.frames[0]), 0);
}

TEST_F(PlayerTicks, VideoAsMasterCutsLaggingAudioByItsLag) {
  Bytes key = cif_.frames[0];
  Restamp(key, 10000);
  ASSERT_EQ(In(key), 0);
  ASSERT_EQ(PlayTs(), 10000u);
  p_.player->SetPlayState(0);
  // 500 ms behind, two queued behind it: 8000 bytes (500 ms of 8000 Hz
  // 16-bit) off the front of its 16,000; the next one, stamped after the cut,
  // 500 ms behind as well but with only one behind it, plays whole.
  ASSERT_EQ(In(G711Frame(9500, 8000, 1000)), 0);
  ASSERT_EQ(In(G711Frame(9540, 4000, 2000)), 0);
  ASSERT_EQ(In(G711Frame(9580, 4000, 3000)), 0);
  p_.player->SetPlayState(1);
  vc_.AdvanceMs(100);
  const std::vector<Written> w = p_.WrittenSoFar();
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ(w[0].pcm.size(), 8000u);
  EXPECT_EQ(w[1].pcm.size(), 8000u) << "one frame behind it: not cut";
}

TEST_F(PlayerTicks, LaggingAudioNoLongerThanItsLagIsDroppedWhole) {
  Bytes key = cif_.frames[0];
  Restamp(key, 10000);
  ASSERT_EQ(In(key), 0);
  p_.player->SetPlayState(0);
  ASSERT_EQ(In(G711Frame(9500, 4000)), 0);  // 8000 bytes of PCM, exactly the lag's worth
  ASSERT_EQ(In(G711Frame(9540, 320)), 0);
  ASSERT_EQ(In(G711Frame(9580, 320)), 0);
  p_.player->SetPlayState(1);
  vc_.AdvanceMs(40);
  const std::vector<Written> w = p_.WrittenSoFar();
  ASSERT_EQ(w.size(), 2u) << "the two behind it play whole";
  EXPECT_EQ(w[0].pcm.size(), 640u);
  EXPECT_EQ(p_.sound->underrunChecks, 1u) << "nothing left of the first to write";
}

TEST_F(PlayerTicks, TwentySixEmptyAudioTicksStopTheSoundAndParkTheAudioThread) {
  ASSERT_EQ(In(G711Frame(0, 320)), 0);  // played at once; the empty ticks follow every 40 ms
  const uint32_t stopsBefore = p_.sound->stops;
  vc_.AdvanceMs(24 * 40);  // 25 empty ticks
  EXPECT_EQ(p_.sound->stops, stopsBefore);
  vc_.AdvanceMs(40);  // the 26th
  EXPECT_EQ(p_.sound->stops, stopsBefore + 1);
  vc_.AdvanceMs(1000);
  EXPECT_EQ(p_.sound->stops, stopsBefore + 1) << "parked: no more ticks";
  ASSERT_EQ(In(G711Frame(40, 320)), 0);
  EXPECT_EQ(p_.WrittenSoFar().size(), 2u) << "an audio frame wakes it";
}

class AudioMaster : public PlayerTicks {
 protected:
  AudioMaster() { p_.player->SetAdjustPri(0); }
  // Sets the play time stamp through the audio thread, which takes the frame
  // at its next tick; returns when that was.
  uint32_t Audio(uint32_t ts) {
    EXPECT_EQ(In(G711Frame(ts, 320)), 0);
    for (int i = 0; i < 10 && PlayTs() != ts; ++i) vc_.AdvanceMs(5);
    EXPECT_EQ(PlayTs(), ts);
    const std::vector<Written> w = p_.WrittenSoFar();
    return w.empty() ? 0 : w.back().atMs;
  }
  Bytes VideoAt(size_t i, uint32_t ts) {
    Bytes f = cif_.frames[i];
    Restamp(f, ts);
    return f;
  }
};

TEST_F(AudioMaster, VideoLaggingMoreThan400MsSkipsToTheNextKeyFrame) {
  Audio(10000);
  p_.player->SetPlayState(0);
  // A group stamped 9599 (401 behind): its frames go up to the next group,
  // whose key frame (stamped 10000) then shows at once.
  ASSERT_EQ(In(VideoAt(0, 9599)), 0);
  ASSERT_EQ(In(VideoAt(1, 9600)), 0);
  ASSERT_EQ(In(VideoAt(0, 10000)), 0);
  ASSERT_EQ(In(VideoAt(1, 10040)), 0);
  const uint32_t t0 = NowMs();
  p_.player->SetPlayState(1);
  vc_.WaitIdle();
  const std::vector<Shown> shown = p_.ShownSoFar();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].atMs, t0);
  EXPECT_EQ(shown[0].md5, cif_.pictures[0].md5);
  EXPECT_EQ(VideoQueued(), 1u) << "the key frame's group stays";
}

TEST_F(AudioMaster, VideoLaggingExactly400MsShows) {
  Audio(10000);
  ASSERT_EQ(In(VideoAt(0, 9600)), 0);
  EXPECT_EQ(p_.ShownSoFar().size(), 1u);
}

TEST_F(AudioMaster, LeadingVideoWaits30MsShortOfItsLead) {
  Audio(10000);
  const uint32_t t0 = NowMs();
  ASSERT_EQ(In(VideoAt(0, 10500)), 0);
  vc_.AdvanceMs(469);
  EXPECT_TRUE(p_.ShownSoFar().empty());
  vc_.AdvanceMs(1);
  EXPECT_EQ(ShownTimes(), std::vector<uint32_t>{t0 + 470});
}

TEST_F(AudioMaster, ALeadWaitEndsWhenTheAudioComesWithinReach) {
  Audio(10000);
  const uint32_t t0 = NowMs();
  ASSERT_EQ(In(VideoAt(0, 10500)), 0);
  vc_.AdvanceMs(100);
  EXPECT_TRUE(p_.ShownSoFar().empty());
  const uint32_t heard = Audio(10480);  // 20 ms short of the frame
  vc_.AdvanceMs(10);
  const std::vector<uint32_t> times = ShownTimes();
  ASSERT_EQ(times.size(), 1u);
  EXPECT_GE(times[0], heard);
  EXPECT_LE(times[0], heard + 10) << "within one slice of the audio";
  EXPECT_LT(times[0], t0 + 470);
}

// After a clear the play time stamp is 0, so the next frame seems to lead by
// its own stamp: the wait follows the audio as it comes instead.
TEST_F(AudioMaster, AfterAClearTheLeadWaitFollowsTheAudio) {
  Audio(30000);
  p_.player->ClearCache();
  const uint32_t t0 = NowMs();
  ASSERT_EQ(In(VideoAt(0, 30040)), 0);
  vc_.AdvanceMs(200);
  EXPECT_TRUE(p_.ShownSoFar().empty());
  const uint32_t heard = Audio(30020);
  vc_.AdvanceMs(10);
  const std::vector<uint32_t> times = ShownTimes();
  ASSERT_EQ(times.size(), 1u);
  EXPECT_LE(times[0], heard + 10);
  EXPECT_LT(times[0], t0 + 300) << "not the 30,010 ms the stamp alone would ask";
}

// Each call that ends a lead wait early: the frame held shows in the same
// virtual instant, and nothing follows it. The call runs with the clock
// moving by itself, so a wait that went on would show as time taken (Close,
// for one, would wait for the video thread in timed slices).
struct LeadWaitEnd {
  const char* name;
  void (*call)(PlayMan&);
  friend void PrintTo(const LeadWaitEnd& e, std::ostream* os) { *os << e.name; }
};

class LeadWaitEnders : public AudioMaster, public ::testing::WithParamInterface<LeadWaitEnd> {};

TEST_P(LeadWaitEnders, EndItAtOnceAndTheFrameHeldShows) {
  Audio(0);
  ASSERT_EQ(In(VideoAt(0, 40000)), 0);
  vc_.AdvanceMs(100);
  ASSERT_TRUE(p_.ShownSoFar().empty());
  const uint32_t t0 = NowMs();
  EXPECT_EQ(VirtualNsOf(vc_, [this] { GetParam().call(*p_.player); }), 0);
  vc_.WaitIdle();
  EXPECT_EQ(ShownTimes(), std::vector<uint32_t>{t0});
  vc_.AdvanceMs(1000);
  EXPECT_EQ(ShownTimes().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    AudioMaster, LeadWaitEnders,
    ::testing::Values(LeadWaitEnd{"Pause", [](PlayMan& p) { p.SetPlayState(0); }},
                      LeadWaitEnd{"Step", [](PlayMan& p) { p.SetPlayState(2); }},
                      LeadWaitEnd{"Clear", [](PlayMan& p) { p.ClearCache(); }},
                      LeadWaitEnd{"Stop", [](PlayMan& p) { p.Stop(); }},
                      LeadWaitEnd{"Close", [](PlayMan& p) { p.Close(); }}),
    [](const ::testing::TestParamInfo<LeadWaitEnd>& info) { return std::string(info.param.name); });

TEST_F(PlayerTicks, MotionFramesPairWithPicturesInsideTheEventWindow) {
  ASSERT_EQ(In(RuleFrame(2000)), 0);
  p_.player->SetPlayState(0);
  ASSERT_EQ(In(MotionFrame(1000)), 0);
  ASSERT_EQ(In(MotionFrame(5000)), 0);
  const uint32_t stamps[] = {1000, 2999, 3000, 3001};
  for (size_t i = 0; i < 4; ++i) {
    Bytes f = cif_.frames[i];
    Restamp(f, stamps[i]);
    ASSERT_EQ(In(f), 0);
  }
  for (int i = 0; i < 4; ++i) p_.player->SetPlayState(2);
  const std::vector<Shown> shown = p_.ShownSoFar();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_TRUE(shown[0].withMotion);
  EXPECT_EQ(shown[0].motionTs, 1000u);
  EXPECT_TRUE(shown[1].withMotion) << "2999: the window's last millisecond";
  EXPECT_EQ(shown[1].motionTs, 1000u);
  EXPECT_FALSE(shown[2].withMotion) << "3000: outside, but the motion frame is kept";
  EXPECT_FALSE(shown[3].withMotion) << "3001: the next motion frame (5000) is taken";
  EXPECT_EQ(p_.player->MotionFrameCount(), 0);
}

TEST_F(PlayerTicks, AMotionBacklogMovesOnByOneFramePerPicture) {
  ASSERT_EQ(In(RuleFrame(2000)), 0);
  p_.player->SetPlayState(0);
  for (uint32_t ts : {1000u, 1040u, 1080u}) ASSERT_EQ(In(MotionFrame(ts)), 0);
  InAll(FixtureFrames(cif_, 1, 1040));
  for (int i = 0; i < 3; ++i) p_.player->SetPlayState(2);
  const std::vector<Shown> shown = p_.ShownSoFar();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].motionTs, 1000u);  // the first, taken when there was none
  EXPECT_EQ(shown[1].motionTs, 1040u);  // two queued: on by one
  EXPECT_EQ(shown[2].motionTs, 1040u);  // one queued: kept while the picture lies in its window
}

TEST_F(PlayerTicks, AFailedDisplayOpenIsTriedAgainWithEveryPicture) {
  p_.display->openResult = -5;
  p_.player->SetPlayState(0);
  InAll(FixtureFrames(cif_, 1));
  for (int i = 0; i < 3; ++i) p_.player->SetPlayState(2);
  EXPECT_TRUE(p_.ShownSoFar().empty());
  EXPECT_EQ(p_.display->opens.size(), 3u);
  p_.display->openResult = 0;
  p_.player->SetPlayState(2);
  EXPECT_EQ(p_.ShownSoFar().size(), 1u);
  p_.player->SetPlayState(2);
  EXPECT_EQ(p_.display->opens.size(), 4u) << "the same size: not opened again";
}

TEST_F(PlayerTicks, ADrawingCallbackThatThrowsOnceDoesNotFreezeVideo) {
  int calls = 0;
  p_.display->onShow = [&calls] {
    if (++calls == 3) throw std::runtime_error("drawing failed");
  };
  p_.player->SetPlaySpeed(1.0f, 40.0f, 0);
  const uint32_t t0 = NowMs();
  InAll(FixtureFrames(cif_, 1));
  vc_.AdvanceMs(2000);
  const std::vector<uint32_t> times = ShownTimes();
  ASSERT_EQ(times.size(), 20u);
  EXPECT_EQ(times[3], t0 + 120) << "the frame interval after the throw";
  EXPECT_EQ(times[19], t0 + 760);
}

TEST_F(PlayerTicks, AnAudioTickThatThrowsDoesNotEndTheAudioThread) {
  struct Throwing : FakeSound {
    using FakeSound::FakeSound;
    int writes = 0;
    void Write(const uint8_t* pcm, uint32_t length) override {
      if (++writes == 1) throw std::runtime_error("device gone");
      FakeSound::Write(pcm, length);
    }
  };
  FakePlayer p;
  p.player = std::make_unique<PlayMan>(std::make_unique<FakeDisplay>(p.display), std::make_unique<Throwing>(p.sound));
  ASSERT_EQ(p.player->Open(nullptr), 0);
  for (uint32_t ts = 0; ts < 200; ts += 40) {
    const Bytes f = G711Frame(ts, 320);
    p.player->InputStream(f.data(), static_cast<int32_t>(f.size()), 1, 1);
  }
  vc_.AdvanceMs(400);
  EXPECT_EQ(p.WrittenSoFar().size(), 4u);
  p.player->Close();
}

}  // namespace

namespace {

// Frames marked not continuous are paced by speed factor x frame interval.
class Settings : public PlayerTicks {
 protected:
  std::vector<uint32_t> PaceOfQueued() {
    p_.player->SetPlayState(0);
    {
      std::lock_guard<std::mutex> lock(p_.display->m);
      p_.display->shown.clear();
    }
    p_.player->ClearCache();
    for (const Bytes& f : FixtureFrames(cif_, 1)) EXPECT_EQ(In(f, 0), 0);
    p_.player->SetPlayState(1);
    vc_.AdvanceMs(1000);
    std::vector<uint32_t> steps;
    const std::vector<uint32_t> times = ShownTimes();
    for (size_t i = 1; i < 4 && i < times.size(); ++i) steps.push_back(times[i] - times[i - 1]);
    return steps;
  }
};

TEST_F(Settings, AFreshPlayerPacesByFortyMsAndSpeedsIgnoreBadValues) {
  using V = std::vector<uint32_t>;
  EXPECT_EQ(PaceOfQueued(), (V{40, 40, 40})) << "speed 1, 40 ms";
  p_.player->SetPlaySpeed(2.0f, 100.0f, 0);
  EXPECT_EQ(PaceOfQueued(), (V{50, 50, 50}));
  p_.player->SetPlaySpeed(0.0f, 0.0f, 1);
  p_.player->SetPlaySpeed(-1.0f, -5.0f, 1);
  p_.player->SetPlaySpeed(std::nanf(""), std::nanf(""), 1);
  p_.player->SetPlaySpeed(1e-45f, 100.0f, 1);  // 1 / speed would not be finite
  EXPECT_EQ(PaceOfQueued(), (V{50, 50, 50})) << "only the adaptive flag changed";
}

TEST_F(Settings, NullOutputsAreRefused) {
  EXPECT_EQ(p_.player->GetPlayTimeStamp(nullptr), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(p_.player->GetAudioFrameCount(nullptr), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(p_.player->GetVideoFrameCount(nullptr), ZORV_ERR_INVALID_ARG);
}

TEST_F(Settings, FileOperationsHaveNoReaderYet) {
  uint32_t n = 0;
  EXPECT_EQ(p_.player->Play(), ZORV_ERR_NO_READER);
  EXPECT_EQ(p_.player->Seek(0.5f), ZORV_ERR_NO_READER);
  EXPECT_EQ(p_.player->GetPlayPosition(&n), ZORV_ERR_NO_READER);
  EXPECT_EQ(p_.player->FrameGO(), ZORV_ERR_NO_READER);
  EXPECT_EQ(p_.player->CloseFile(), 0);
  EXPECT_EQ(p_.player->RegPlayStatusMsg(nullptr, 0, 0), 0);
  // An open makes the reader, whose refusal of an empty list passes through.
  EXPECT_EQ(p_.player->OpenFile(nullptr, 0, &n, 0), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(p_.player->GetPlayPosition(&n), 0);
}

}  // namespace
