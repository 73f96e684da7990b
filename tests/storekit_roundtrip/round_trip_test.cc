// Round trips through the real writer: streams recorded with ZORV_Record_*
// read back through ZORVFileSegment in every mode, byte for byte, from closed
// files and from files whose recording is still open (the reader rebuilds
// their index from the last complete block).
#include <gtest/gtest.h>

#include "storekit_reader/support/round_trip_checks.h"
#include "storekit_roundtrip/support/event_index.h"
#include "storekit_roundtrip/support/recorded_stream.h"
#include "storekit_roundtrip/support/stream_plan.h"

namespace zorv::test {
namespace {

struct WriterCase {
  const char* name;
  uint8_t streamFlag;
  bool closed;  // false: read while the recording is still open
  StreamPlan plan;
};

StreamPlan Plan(void (*tweak)(StreamPlan&)) {
  StreamPlan p;
  tweak(p);
  return p;
}

const WriterCase kCases[] = {
    {"VideoOnly", 1, true, Plan([](StreamPlan& p) { p.seconds = 4; })},
    {"VideoAndAudio", 1, true, Plan([](StreamPlan& p) { p.audio = true; })},
    {"AudioOnly", 1, true, Plan([](StreamPlan& p) { p.fixture = nullptr; })},
    {"RulesAndEvents", 1, true, Plan([](StreamPlan& p) {
       p.audio = true;
       p.rules = true;
       p.eventEvery = 7;
     })},
    // Jumps of 3.3 s: the writer fills the seconds between with empty blocks.
    {"TimeStampGaps", 1, true, Plan([](StreamPlan& p) {
       p.fixture = "qcif";
       p.seconds = 4;
       p.audio = true;
       p.gapEvery = 30;
     })},
    // Past a minute: a mid-file 'w' checkpoint stands between the payloads.
    {"LongStreamPastACheckpoint", 1, true, Plan([](StreamPlan& p) {
       p.fixture = "qcif";
       p.seconds = 75;
       p.audio = true;
       p.rules = true;
       p.eventEvery = 40;
     })},
    {"FirstFamilyDropsTheSecond", 1, true, Plan([](StreamPlan& p) {
       p.audio = true;
       p.otherFamily = true;
     })},
    {"SecondFamilyReadsBackAsTheFirst", 0, true, Plan([](StreamPlan& p) {
       p.keyKind = ZORV_KIND_VIDEO2_KEY;
       p.audio = true;
       p.otherFamily = true;
       p.eventEvery = 9;
     })},
    {"UnclosedFile", 1, false, Plan([](StreamPlan& p) {
       p.seconds = 5;
       p.audio = true;
       p.rules = true;
       p.eventEvery = 7;
       p.halfSecondMore = 1;
     })},
    {"UnclosedLongStream", 1, false, Plan([](StreamPlan& p) {
       p.fixture = "qcif";
       p.seconds = 70;
       p.audio = true;
       p.rules = true;
       p.eventEvery = 40;
       p.halfSecondMore = 1;
     })},
};

class WriterRoundTrip : public RoundTripChecks, public ::testing::WithParamInterface<WriterCase> {
 protected:
  void SetUp() override {
    RoundTripChecks::SetUp();
    const WriterCase& c = GetParam();
    const std::vector<Bytes> added = MakeStream(c.plan);
    expected_ = Expect(added, c.streamFlag);
    path_ = PathOf("rec.264");
    recording_ = std::make_unique<Recording>(c.streamFlag);
    ASSERT_TRUE(recording_->Open(path_));
    ASSERT_TRUE(recording_->AddAll(added, expected_));
    if (c.closed) {
      ASSERT_EQ(recording_->Close(), ZORV_OK);
      frames_ = expected_.frames;
      events_ = expected_.events;
    } else {
      frames_ = expected_.CompletedBlocks();
      events_.assign(expected_.events.begin(),
                     expected_.events.begin() + static_cast<ptrdiff_t>(expected_.eventsAtLastCheckpoint));
    }
    video_ = VideoOnly(frames_);
    ASSERT_FALSE(frames_.empty());
    if (c.plan.fixture != nullptr) {
      ASSERT_GT(video_.size(), 10u);
    }
  }

  void TearDown() override {
    seg_.Close();
    recording_.reset();  // an open recording closes after its file was read
    RoundTripChecks::TearDown();
  }

  ExpectedFile expected_;
  std::vector<ExpectedEvent> events_;
  std::unique_ptr<Recording> recording_;
};

TEST_P(WriterRoundTrip, ForwardGivesEveryFrameByteForByte) { CheckForward(); }
TEST_P(WriterRoundTrip, KeyFramesOnlyGivesEveryKeyFrame) { CheckKeyFramesForward(); }
TEST_P(WriterRoundTrip, BackwardDeliversLeadInsThenTheFrameToShow) { CheckBackward(); }
TEST_P(WriterRoundTrip, BackwardByKeyFrames) { CheckBackwardKeys(); }
TEST_P(WriterRoundTrip, SetPositionLandsOnTheKeyGroupAtOrBeforeTheTime) { CheckSetPosition(); }

TEST_P(WriterRoundTrip, RulesAndEventsAreInTheEventIndex) {
  Reopen();
  if (events_.empty() && !GetParam().closed) {
    // No checkpoint was written yet: the rebuild finds no event index.
    EXPECT_EQ(seg_.LoadEventIndex(), ZORV_ERR_GENERAL);
    return;
  }
  ASSERT_EQ(seg_.LoadEventIndex(), ZORV_OK);
  EXPECT_EQ(ReadEventIndex(seg_), events_);
}

INSTANTIATE_TEST_SUITE_P(Streams, WriterRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorv::test
