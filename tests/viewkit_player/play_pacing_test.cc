// The ticks' decisions, one table each: when the next tick comes, what the
// video tick does with a frame that lags or leads the audio, how much of a
// lagging audio frame is cut, and when a lead wait is over.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "play_pacing.h"

namespace {

using namespace zorv::pacing;

enum class Tick { kVideo, kAudio, kVideoEmpty, kAudioEmpty };

struct PaceCase {
  const char* name;
  Tick tick;
  PlayFrame frame;     // cont, show, kind, remaining, ts, nextTs
  uint32_t elapsedMs;  // for the empty audio ticks: the empty ticks in a row
  PaceSettings settings;
  TickDecision want;
};

PlayFrame F(uint16_t remaining, uint32_t ts, uint32_t nextTs, uint8_t cont = 1, uint8_t show = 1) {
  PlayFrame f;
  f.cont = cont;
  f.show = show;
  f.remaining = remaining;
  f.ts = ts;
  f.nextTs = nextTs;
  return f;
}

constexpr PaceSettings kSpeed1{1.0f, 40.0f, false};
constexpr PaceSettings kSpeed2{0.5f, 40.0f, false};
constexpr PaceSettings kSpeedHalf{2.0f, 40.0f, false};
constexpr PaceSettings kAdaptive{1.0f, 40.0f, true};
constexpr PaceSettings kInterval100{1.0f, 100.0f, true};

TickDecision Now() { return {NextTick::kFireNow, 0.0f}; }
TickDecision Arm(float ms) { return {NextTick::kArm, ms}; }
TickDecision Park(float ms) { return {NextTick::kPark, ms}; }

// Continuous frames 40 ms apart, with `remaining` queued behind, no time spent.
PlayFrame Queue(uint16_t remaining) { return F(remaining, 1000, 1040); }

const PaceCase kPaceCases[] = {
    // Continuous frames 40 ms apart, a tick of 10 ms.
    {"VideoSpeed1", Tick::kVideo, F(1, 0, 40), 10, kSpeed1, Arm(30)},
    {"VideoSpeed2", Tick::kVideo, F(1, 0, 40), 10, kSpeed2, Arm(10)},
    {"VideoSpeedHalf", Tick::kVideo, F(1, 0, 40), 10, kSpeedHalf, Arm(70)},
    {"VideoOverranTick", Tick::kVideo, F(1, 0, 40), 40, kSpeed1, Now()},
    {"VideoTickJustInTime", Tick::kVideo, F(1, 0, 40), 39, kSpeed1, Arm(1)},
    // Catch-up bands of the video tick, at each edge.
    {"VideoBand16", Tick::kVideo, Queue(16), 0, kAdaptive, Now()},
    {"VideoBand15", Tick::kVideo, Queue(15), 0, kAdaptive, Arm(40 * 0.5f)},
    {"VideoBand9", Tick::kVideo, Queue(9), 0, kAdaptive, Arm(40 * 0.5f)},
    {"VideoBand8", Tick::kVideo, Queue(8), 0, kAdaptive, Arm(40 * 0.7f)},
    {"VideoBand6", Tick::kVideo, Queue(6), 0, kAdaptive, Arm(40 * 0.7f)},
    {"VideoBand5", Tick::kVideo, Queue(5), 0, kAdaptive, Arm(40 * 0.85f)},
    {"VideoBand3", Tick::kVideo, Queue(3), 0, kAdaptive, Arm(40 * 0.85f)},
    {"VideoBand2", Tick::kVideo, Queue(2), 0, kAdaptive, Arm(40 * 0.95f)},
    {"VideoBand1", Tick::kVideo, Queue(1), 0, kAdaptive, Arm(40)},
    {"VideoBandAfterElapsed", Tick::kVideo, Queue(9), 10, kAdaptive, Arm(30 * 0.5f)},
    {"VideoNoBandsWhenNotAdaptive", Tick::kVideo, Queue(16), 0, kSpeed1, Arm(40)},
    // Paced by the frame interval: cont 0, the last frame, a gap, a step back.
    {"VideoCont0", Tick::kVideo, F(1, 0, 40, 0), 10, kInterval100, Arm(90)},
    {"VideoCont0NoBands", Tick::kVideo, F(16, 0, 40, 0), 10, kInterval100, Arm(90)},
    {"VideoCont0Speed2", Tick::kVideo, F(1, 0, 40, 0), 10, {0.5f, 100.0f, false}, Arm(40)},
    {"VideoLastFrame", Tick::kVideo, F(0, 1000, 0), 10, kInterval100, Arm(90)},
    {"VideoGap9999", Tick::kVideo, F(1, 1000, 10999), 10, kSpeed1, Arm(9989)},
    {"VideoGap10000", Tick::kVideo, F(1, 1000, 11000), 10, kSpeed1, Arm(30)},
    {"VideoBackwards", Tick::kVideo, F(1, 1000, 960), 10, kSpeed1, Arm(30)},
    {"VideoBackwardsAcrossWrap", Tick::kVideo, F(1, 20, 0xFFFFFFF0u), 10, kSpeed1, Arm(30)},
    {"VideoForwardAcrossWrap", Tick::kVideo, F(1, 0xFFFFFFF0u, 24), 10, kSpeed1, Arm(30)},
    {"VideoIntervalOverran", Tick::kVideo, F(0, 0, 0), 50, kSpeed1, Now()},
    {"VideoLeadInFrame", Tick::kVideo, F(3, 0, 40, 1, 0), 0, kSpeed1, Now()},
    {"VideoRingEmpty", Tick::kVideoEmpty, {}, 0, {0.5f, 40.0f, true}, Park(40)},

    {"AudioSpeed1", Tick::kAudio, F(1, 0, 40), 10, kSpeed1, Arm(30)},
    {"AudioSpeed2", Tick::kAudio, F(1, 0, 40), 10, kSpeed2, Arm(10)},
    {"AudioSpeedHalf", Tick::kAudio, F(1, 0, 40), 10, kSpeedHalf, Arm(70)},
    {"AudioOverranTick", Tick::kAudio, F(1, 0, 40), 45, kSpeed1, Now()},
    // Catch-up bands of the audio tick: never at once.
    {"AudioBand16", Tick::kAudio, Queue(16), 0, kAdaptive, Arm(40 * 0.5f)},
    {"AudioBand11", Tick::kAudio, Queue(11), 0, kAdaptive, Arm(40 * 0.5f)},
    {"AudioBand10", Tick::kAudio, Queue(10), 0, kAdaptive, Arm(40 * 0.7f)},
    {"AudioBand6", Tick::kAudio, Queue(6), 0, kAdaptive, Arm(40 * 0.7f)},
    {"AudioBand5", Tick::kAudio, Queue(5), 0, kAdaptive, Arm(40 * 0.85f)},
    {"AudioBand3", Tick::kAudio, Queue(3), 0, kAdaptive, Arm(40 * 0.85f)},
    {"AudioBand2", Tick::kAudio, Queue(2), 0, kAdaptive, Arm(40 * 0.95f)},
    {"AudioBand1", Tick::kAudio, Queue(1), 0, kAdaptive, Arm(40)},
    {"AudioCont0", Tick::kAudio, F(1, 0, 40, 0), 10, kInterval100, Arm(90)},
    {"AudioCont0Speed2", Tick::kAudio, F(1, 0, 40, 0), 10, {0.5f, 100.0f, true}, Arm(40)},
    {"AudioGap9999", Tick::kAudio, F(1, 1000, 10999), 10, kSpeed1, Arm(9989)},
    {"AudioGap10000", Tick::kAudio, F(1, 1000, 11000), 10, kSpeed1, Arm(30)},
    // The last queued frame, and one at or past the next: the next tick at once.
    {"AudioLastFrame", Tick::kAudio, F(0, 1000, 0), 10, kSpeed1, Now()},
    {"AudioSameTimeStamp", Tick::kAudio, F(1, 1000, 1000), 10, kSpeed1, Now()},
    {"AudioBackwards", Tick::kAudio, F(1, 1000, 960), 10, kSpeed1, Now()},
    {"AudioEmpty25", Tick::kAudioEmpty, {}, 25, {0.5f, 40.0f, true}, Arm(40)},
    {"AudioEmpty26", Tick::kAudioEmpty, {}, 26, {0.5f, 40.0f, true}, Park(40)},
};

class PaceTable : public ::testing::TestWithParam<PaceCase> {};

TEST_P(PaceTable, DecidesTheNextTick) {
  const PaceCase& c = GetParam();
  TickDecision got;
  switch (c.tick) {
    case Tick::kVideo:
      got = VideoPace(c.frame, c.elapsedMs, c.settings);
      break;
    case Tick::kAudio:
      got = AudioPace(c.frame, c.elapsedMs, c.settings);
      break;
    case Tick::kVideoEmpty:
      got = VideoRingEmpty(c.settings);
      break;
    case Tick::kAudioEmpty:
      got = AudioRingEmpty(static_cast<int32_t>(c.elapsedMs), c.settings);
      break;
  }
  EXPECT_EQ(static_cast<int>(got.next), static_cast<int>(c.want.next));
  EXPECT_EQ(got.delayMs, c.want.delayMs);
}

INSTANTIATE_TEST_SUITE_P(Ticks, PaceTable, ::testing::ValuesIn(kPaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The follower's corrections around the master's play time stamp.
struct SyncCase {
  const char* name;
  bool videoMaster;
  bool clockSet;
  int32_t behindMs;  // play time stamp - frame ts
  uint16_t remaining;
  VideoSync video;   // what the video tick does
  AudioTrim audio;   // what the audio tick cuts, 8000 Hz mono 16-bit
};

constexpr uint32_t kFrameTs = 100000;

const SyncCase kSyncCases[] = {
    // Audio is the master: video that lags is skipped while more is queued,
    // video that leads waits 30 ms short of its lead.
    {"AudioMasterBehind400", false, true, 400, 3, {}, {}},
    {"AudioMasterBehind401", false, true, 401, 3, {VideoSyncAction::kSkip, 0}, {}},
    {"AudioMasterBehind401Alone", false, true, 401, 0, {}, {}},
    {"AudioMasterBehind49999", false, true, 49999, 1, {VideoSyncAction::kSkip, 0}, {}},
    {"AudioMasterBehind50000", false, true, 50000, 3, {}, {}},
    {"AudioMasterAhead400", false, true, -400, 3, {}, {}},
    {"AudioMasterAhead401", false, true, -401, 3, {VideoSyncAction::kWait, 371}, {}},
    {"AudioMasterAhead500", false, true, -500, 0, {VideoSyncAction::kWait, 470}, {}},
    {"AudioMasterAhead49999", false, true, -49999, 3, {VideoSyncAction::kWait, 49969}, {}},
    {"AudioMasterAhead50000", false, true, -50000, 3, {}, {}},
    {"AudioMasterClockNotSet", false, false, 1000, 3, {}, {}},
    // Video is the master: audio that lags is cut by its lag while two or more
    // frames queue behind it; audio that leads plays on.
    {"VideoMasterBehind400", true, true, 400, 2, {}, {}},
    {"VideoMasterBehind401", true, true, 401, 2, {}, {true, 401, 6416}},
    {"VideoMasterBehind500", true, true, 500, 2, {}, {true, 500, 8000}},
    {"VideoMasterBehind500OneQueued", true, true, 500, 1, {}, {}},
    {"VideoMasterBehind49999", true, true, 49999, 5, {}, {true, 49999, 799984}},
    {"VideoMasterBehind50000", true, true, 50000, 5, {}, {}},
    {"VideoMasterAhead401", true, true, -401, 5, {}, {}},
    {"VideoMasterAhead49999", true, true, -49999, 5, {}, {}},
    {"VideoMasterClockNotSet", true, false, 1000, 5, {}, {}},
};

class SyncTable : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SyncTable, CorrectsTheFollower) {
  const SyncCase& c = GetParam();
  const SyncState sync{c.videoMaster, c.clockSet, kFrameTs + static_cast<uint32_t>(c.behindMs)};
  const PlayFrame frame = F(c.remaining, kFrameTs, c.remaining > 0 ? kFrameTs + 40 : 0);
  const VideoSync video = DecideVideoSync(sync, frame);
  EXPECT_EQ(static_cast<int>(video.action), static_cast<int>(c.video.action));
  EXPECT_EQ(video.waitMs, c.video.waitMs);
  const AudioTrim audio = DecideAudioTrim(sync, frame, 8000, 1, 16);
  EXPECT_EQ(audio.trim, c.audio.trim);
  EXPECT_EQ(audio.lagMs, c.audio.lagMs);
  EXPECT_EQ(audio.dropBytes, c.audio.dropBytes);
}

INSTANTIATE_TEST_SUITE_P(Sync, SyncTable, ::testing::ValuesIn(kSyncCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioTrim, CutsWholeSamplesOfEveryFormatWithoutWrapping) {
  const SyncState sync{true, true, kFrameTs + 49999};
  const PlayFrame frame = F(2, kFrameTs, kFrameTs + 40);
  // 48 kHz stereo 16-bit: 4.8e9 bytes' worth of samples would wrap 32 bits.
  EXPECT_EQ(DecideAudioTrim(sync, frame, 48000, 2, 16).dropBytes, 49999u * 48 * 2 * 2);
  // 8-bit mono at 11025 Hz: 551,238.975 samples, truncated.
  EXPECT_EQ(DecideAudioTrim(sync, frame, 11025, 1, 8).dropBytes, 551238u);
}

TEST(LeadWait, EndsWhenTheAudioIsWithinTheMarginOrTheTimeIsUp) {
  EXPECT_FALSE(LeadWaitOver(1000, 969, 0, 470));  // 31 ms ahead
  EXPECT_TRUE(LeadWaitOver(1000, 970, 0, 470));   // 30 ms ahead
  EXPECT_TRUE(LeadWaitOver(1000, 2000, 0, 470));  // the audio has passed it
  EXPECT_FALSE(LeadWaitOver(30000, 0, 469, 470));  // after a clear: play time stamp 0
  EXPECT_TRUE(LeadWaitOver(30000, 0, 470, 470));
  EXPECT_TRUE(LeadWaitOver(10, 0xFFFFFFF0u, 0, 100));  // within the margin across the wrap
}

}  // namespace
