// PlayMan::InputStream: where each kind of frame goes, by video type, show
// mark, audio switch and play state, and which play thread it lets run; the
// pre-cache count; frames that are not whole container frames.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "player_fixture.h"
#include "zorv_errors.h"

namespace {

using namespace zorv::test;

class PlayerOnVirtualClock : public FakePlayerTest {
 protected:
  // Every test in this fixture works on the d1 fixture, loaded once per test.
  const H264Fixture d1_ = LoadH264Fixture("d1");
};

// Overwrites the little-endian 16-bit kind at offset 4 of a container frame; the frame is taken by
// value, so the fixture is left untouched.
Bytes WithKind(Bytes frame, uint16_t kind) {
  zorv::StoreLE16(frame.data() + 4, kind);
  return frame;
}

enum class Kind { kAudio, kVideoFirst, kVideoSecond, kMotion, kRule, kOther };
enum class Outcome { kDropped, kAudioQueued, kAudioPlayed, kVideoQueued, kVideoShown, kVideoDecodedOnly, kMotion, kRule };

// What the frame entry does with a frame on a fresh player.
Outcome Expected(Kind kind, bool firstStream, bool show, bool audioOn, uint32_t state) {
  switch (kind) {
    case Kind::kAudio:
      if (!show || !audioOn) return Outcome::kDropped;
      return state == 1 ? Outcome::kAudioPlayed : Outcome::kAudioQueued;
    case Kind::kVideoFirst:
    case Kind::kVideoSecond:
      if (firstStream != (kind == Kind::kVideoFirst)) return Outcome::kDropped;
      if (state != 1) return Outcome::kVideoQueued;
      return show ? Outcome::kVideoShown : Outcome::kVideoDecodedOnly;
    case Kind::kMotion:
      return Outcome::kMotion;
    case Kind::kRule:
      return Outcome::kRule;
    case Kind::kOther:
      return Outcome::kDropped;
  }
  return Outcome::kDropped;
}

using Route = std::tuple<Kind, bool, bool, bool, uint32_t>;  // kind, video type 1, show, audio on, state

class InputRouting : public PlayerOnVirtualClock, public ::testing::WithParamInterface<Route> {};

TEST_P(InputRouting, SortsTheFrameAndLetsItsThreadRun) {
  const auto [kind, firstStream, show, audioOn, state] = GetParam();
  ASSERT_FALSE(d1_.frames.empty());
  p_.player->SetVideoType(firstStream ? 1 : 0);
  p_.player->SetAudio(audioOn ? 1 : 0);
  // A fresh player is already in state 1, so only the other states need setting.
  if (state != 1) {
    ASSERT_EQ(p_.player->SetPlayState(state), 0);  // a fresh player plays
  }
  vc_.WaitIdle();
  Bytes frame;
  switch (kind) {
    case Kind::kAudio: frame = G711Frame(0, 320); break;
    case Kind::kVideoFirst: frame = d1_.frames[0]; break;
    case Kind::kVideoSecond: frame = WithKind(d1_.frames[0], ZORV_KIND_VIDEO2_KEY); break;
    case Kind::kMotion: frame = MotionFrame(0); break;
    case Kind::kRule: frame = RuleFrame(2000, 0x5A); break;
    case Kind::kOther: frame = MakeFrame(0x40, 0, {{0xB1, {1, 2, 3}}}); break;
  }
  // InputStream returns 0 on every route here, dropped frames included, so only the sinks checked
  // below tell the routes apart.
  EXPECT_EQ(In(frame, 1, show ? 1 : 0), 0);
  // Gives any thread the frame woke 40 ms to act; a thread the frame did not wake stays parked, so
  // queued frames stay queued.
  vc_.AdvanceMs(40);  // a parked thread stays parked

  const Outcome want = Expected(kind, firstStream, show, audioOn, state);
  const bool audioQueued = want == Outcome::kAudioQueued;
  const bool videoQueued = want == Outcome::kVideoQueued;
  // Each outcome is checked against every sink: the frame must reach only its own sink and leave
  // the others empty.
  EXPECT_EQ(AudioQueued(), audioQueued ? 1u : 0u);
  EXPECT_EQ(VideoQueued(), videoQueued ? 1u : 0u);
  EXPECT_EQ(p_.player->MotionFrameCount(), want == Outcome::kMotion ? 1 : 0);
  // Byte 100 of the rule block takes RuleFrame's second argument only when the rule block has been
  // replaced.
  EXPECT_EQ(p_.player->RuleBlock().bytes[100], want == Outcome::kRule ? 0x5A : 0);
  EXPECT_EQ(p_.WrittenSoFar().size(), want == Outcome::kAudioPlayed ? 1u : 0u);
  const std::vector<Shown> shown = p_.ShownSoFar();
  ASSERT_EQ(shown.size(), want == Outcome::kVideoShown ? 1u : 0u);
  if (!shown.empty()) {
    EXPECT_EQ(shown[0].md5, d1_.pictures[0].md5);
  }
}

// Builds names such as Audio_Type1_Show_AudioOn_State0; kKinds is indexed in Kind's order and must
// stay aligned with it.
std::string RouteName(const ::testing::TestParamInfo<Route>& info) {
  static const char* kKinds[] = {"Audio", "Video", "Video2", "Motion", "Rule", "Other"};
  const auto [kind, firstStream, show, audioOn, state] = info.param;
  return std::string(kKinds[static_cast<int>(kind)]) + (firstStream ? "_Type1" : "_Type0") +
         (show ? "_Show" : "_NoShow") + (audioOn ? "_AudioOn" : "_AudioOff") + "_State" + std::to_string(state);
}

// 6 kinds, 3 flags and 3 states make 144 cases.
INSTANTIATE_TEST_SUITE_P(Table, InputRouting,
                         ::testing::Combine(::testing::Values(Kind::kAudio, Kind::kVideoFirst, Kind::kVideoSecond,
                                                              Kind::kMotion, Kind::kRule, Kind::kOther),
                                            ::testing::Bool(), ::testing::Bool(), ::testing::Bool(),
                                            ::testing::Values(0u, 1u, 2u)),
                         RouteName);

// In state 0 a non-key frame before any key frame is refused with ZORV_ERR_GENERAL; after the key
// frame, the first stream's non-key and third-kind frames queue (3 in all), while the second
// stream's frames return 0 but are dropped. After switching to type 0, the first stream's frame is
// dropped and the second stream's key frame queues, making 4.
TEST_F(PlayerOnVirtualClock, VideoWaitsForAKeyFrameAndTakesOnlyTheChosenStream) {
  p_.player->SetPlayState(0);
  EXPECT_EQ(In(d1_.frames[1]), ZORV_ERR_GENERAL) << "a non-key frame first";
  EXPECT_EQ(In(d1_.frames[0]), 0);
  EXPECT_EQ(In(d1_.frames[1]), 0);
  EXPECT_EQ(In(WithKind(d1_.frames[2], ZORV_KIND_VIDEO_THIRD)), 0);
  EXPECT_EQ(In(WithKind(d1_.frames[2], ZORV_KIND_VIDEO2_NONKEY)), 0);
  EXPECT_EQ(In(WithKind(d1_.frames[2], ZORV_KIND_VIDEO2_THIRD)), 0);
  EXPECT_EQ(VideoQueued(), 3u) << "the second stream's frames are dropped";
  p_.player->SetVideoType(0);
  EXPECT_EQ(In(WithKind(d1_.frames[2], ZORV_KIND_VIDEO_NONKEY)), 0);
  EXPECT_EQ(In(WithKind(d1_.frames[0], ZORV_KIND_VIDEO2_KEY)), 0);
  EXPECT_EQ(VideoQueued(), 4u) << "now only the second stream's";
}

// In the playing state with a pre-cache count of 5, four frames only queue, and the fifth wakes
// the video thread, which shows one at once. 200 ms of play drains the queue, four new frames
// leave the thread parked, and the tenth frame, the fifth queued, wakes it again.
TEST_F(PlayerOnVirtualClock, AStarvedVideoThreadResumesAtExactlyThePreCacheCount) {
  p_.player->SetPreCacheCount(5);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(In(d1_.frames[i]), 0);
  EXPECT_EQ(VideoQueued(), 4u);
  EXPECT_TRUE(p_.ShownSoFar().empty());
  EXPECT_EQ(In(d1_.frames[4]), 0);
  EXPECT_EQ(p_.ShownSoFar().size(), 1u) << "the fifth frame lets it run";
  vc_.AdvanceMs(200);  // it plays what is queued, then parks
  EXPECT_EQ(p_.ShownSoFar().size(), 5u);
  EXPECT_EQ(VideoQueued(), 0u);
  for (int i = 5; i < 9; ++i) EXPECT_EQ(In(d1_.frames[i]), 0);
  vc_.AdvanceMs(200);
  EXPECT_EQ(p_.ShownSoFar().size(), 5u) << "four queued: still parked";
  EXPECT_EQ(In(d1_.frames[9]), 0);
  EXPECT_EQ(p_.ShownSoFar().size(), 6u);
}

TEST_F(PlayerOnVirtualClock, APushThatHadToDropFramesWakesVideoBelowThePreCacheCount) {
  // A pre-cache count the ring never reaches: every ring-full push drops
  // frames up to a key frame, and that wakes the video thread.
  p_.player->SetPreCacheCount(100000);
  const std::vector<Bytes> frames = FixtureFrames(d1_, 40);
  size_t pushed = 0;
  while (p_.ShownSoFar().empty() && pushed < frames.size()) In(frames[pushed++]);
  EXPECT_FALSE(p_.ShownSoFar().empty()) << "never woken";
  EXPECT_LT(pushed, frames.size());
}

// A rule block one byte short returns 0 but leaves the rule as it was, and rule records never
// count as motion frames.
TEST_F(PlayerOnVirtualClock, RuleFramesReplaceTheRuleOnlyWithAWholeBlock) {
  EXPECT_EQ(In(RuleFrame(2000, 7)), 0);
  EXPECT_EQ(p_.player->RuleBlock().EventWindow(), 2000u);
  Bytes shortBlock = RuleBlockBytes(5000, 9);
  shortBlock.pop_back();
  EXPECT_EQ(In(MvFrame(0, ZORV_REC_RULE_BASE + 3, shortBlock)), 0);
  EXPECT_EQ(p_.player->RuleBlock().bytes[100], 7) << "a shorter block changes nothing";
  EXPECT_EQ(In(MvFrame(0, ZORV_REC_RULE_BASE + 0x0F, RuleBlockBytes(3000, 8))), 0) << "0x5F: rule kind 15";
  EXPECT_EQ(p_.player->RuleBlock().EventWindow(), 3000u);
  EXPECT_EQ(p_.player->MotionFrameCount(), 0);
  // Rule kinds are 1-15: a record of type 0x50 is no rule definition.
  EXPECT_EQ(In(MvFrame(0, ZORV_REC_RULE_BASE, RuleBlockBytes(4000, 6))), 0);
  EXPECT_EQ(p_.player->RuleBlock().EventWindow(), 3000u) << "0x50 leaves the rule as it was";
  EXPECT_EQ(p_.player->RuleBlock().bytes[100], 8);
}

// Marks a case whose length is the frame's own size; INT32_MIN cannot be confused with the -5 that
// one case passes.
constexpr int32_t kWhole = INT32_MIN;

struct Malformed {
  const char* name;
  Bytes frame;
  int32_t length;  // kWhole: the frame's size
  int32_t want;
  // Counts are cumulative because every case runs on the same player: the record-less MV frame
  // makes 1, the cut rule frame 2, and the oversized video frame leaves it at 2.
  int32_t motionQueued;
};

// A rule frame whose first record runs past the frame's end: no record is
// walked, so it counts as motion data.
Bytes CutRuleFrame() {
  Bytes f = RuleFrame(1000);
  f.resize(40);
  return f;
}

// Overwrites the little-endian 16-bit header length at offset 6.
Bytes WithHeaderLength(Bytes frame, uint16_t headerLength) {
  zorv::StoreLE16(frame.data() + 6, headerLength);
  return frame;
}

TEST_F(PlayerOnVirtualClock, FramesThatAreNotWholeContainerFramesAreRefused) {
  const Bytes audio = G711Frame(0, 320);
  Bytes noMagic = audio;
  // Changing byte 3 breaks the magic that InputStream checks.
  noMagic[3] = 0x72;
  // Cases run in order on one player in state 0; whether refused or accepted, none of them may
  // leave anything on the audio or video rings.
  const Malformed cases[] = {
      {"Empty", {}, 0, ZORV_ERR_INVALID_ARG, 0},
      {"NegativeLength", audio, -5, ZORV_ERR_INVALID_ARG, 0},
      {"ShorterThanAHeader", audio, 23, ZORV_ERR_INVALID_ARG, 0},
      {"ShorterThanItsHeaderLength", WithHeaderLength(MakeFrame(ZORV_KIND_AUDIO, 0, {}), 25), kWhole,
       ZORV_ERR_INVALID_ARG, 0},
      {"NoMagic", noMagic, kWhole, ZORV_ERR_INVALID_ARG, 0},
      {"MvFrameWithoutRecords", MakeFrame(ZORV_KIND_MV, 0, {}), kWhole, 0, 1},
      {"RuleFrameCutShort", CutRuleFrame(), kWhole, 0, 2},
      {"LargerThanTheVideoRing", MakeFrame(ZORV_KIND_VIDEO_KEY, 0, {{0xB1, Bytes(FrameCache::kVideoCapacity, 0)}}),
       kWhole, ZORV_ERR_INVALID_ARG, 2},
  };
  p_.player->SetPlayState(0);
  for (const Malformed& c : cases) {
    const Bytes& frame = c.frame;
    const int32_t length = c.length != kWhole ? c.length : static_cast<int32_t>(frame.size());
    // An empty frame is passed as an explicit null pointer.
    const uint8_t* data = frame.empty() ? nullptr : frame.data();
    EXPECT_EQ(p_.player->InputStream(data, length, 1, 1), c.want) << c.name;
    EXPECT_EQ(p_.player->MotionFrameCount(), c.motionQueued) << c.name;
    EXPECT_EQ(AudioQueued() + VideoQueued(), 0u) << c.name;
  }
}

// Without Open there are no audio or video rings, so an audio frame is refused with
// ZORV_ERR_INVALID_ARG, yet a motion frame is still taken and counted.
TEST(PlayerNotOpen, HasNoRingsToTakeFramesButMakesTheMotionRing) {
  FakePlayer p;
  const Bytes audio = G711Frame(0, 320);
  EXPECT_EQ(p.player->InputStream(audio.data(), static_cast<int32_t>(audio.size()), 1, 1), ZORV_ERR_INVALID_ARG);
  const Bytes motion = MotionFrame(0);
  EXPECT_EQ(p.player->InputStream(motion.data(), static_cast<int32_t>(motion.size()), 1, 1), 0);
  EXPECT_EQ(p.player->MotionFrameCount(), 1);
}

}  // namespace
