// Round trips: streams recorded through the real writer (ZORV_Record_*), and
// files laid out by the format's own block rule, read back through
// ZORVFileSegment in every mode, byte for byte, and seeked at every second,
// from the closed file and from its unclosed form (the file as it stood while
// the recording was still open; the reader rebuilds its index from the last
// complete block). Both forms give the same frames at the same positions.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "storekit_reader/support/round_trip_checks.h"
#include "storekit_roundtrip/support/event_index.h"
#include "storekit_roundtrip/support/recorded_stream.h"
#include "storekit_roundtrip/support/stream_plan.h"

namespace zorv::test {
namespace {

// kFormat: laid out by the test-side maker with the format's rule (a block
// closes after the record that crosses a second, so after a gap of 2 s or more
// 0xA0, 0xA1 and 0xB1 of a key group each close a block).
// kOldLayout: frames kept whole within blocks, block c for second c, and an
// empty block for each second that a gap in the time stamps skips, as files
// of earlier versions of the writer stand.
enum class Writer { kRecorder, kFormat, kOldLayout };

struct WriterCase {
  const char* name;
  uint8_t streamFlag;
  StreamPlan plan;
  Writer writer = Writer::kRecorder;
  uint32_t blocksAbout = 0;  // when set: the closed file has this many blocks, give or take one
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

StreamPlan Plan(void (*tweak)(StreamPlan&)) {
  StreamPlan p;
  tweak(p);
  return p;
}

const WriterCase kCases[] = {
    {"VideoOnly", 1, Plan([](StreamPlan& p) { p.seconds = 4; })},
    {"VideoAndAudio", 1, Plan([](StreamPlan& p) { p.audio = true; })},
    {"AudioOnly", 1, Plan([](StreamPlan& p) { p.fixture = nullptr; })},
    {"RulesAndEvents", 1, Plan([](StreamPlan& p) {
       p.audio = true;
       p.rules = true;
       p.eventEvery = 7;
     })},
    // Jumps of 3.3 s: the block after a jump holds the frames after it.
    {"TimeStampGaps", 1, Plan([](StreamPlan& p) {
       p.fixture = "qcif";
       p.seconds = 4;
       p.audio = true;
       p.gapEvery = 30;
     })},
    // Past a minute: a mid-file 'w' checkpoint stands between the payloads.
    {"LongStreamPastACheckpoint", 1, Plan([](StreamPlan& p) {
       p.fixture = "qcif";
       p.seconds = 75;
       p.audio = true;
       p.rules = true;
       p.eventEvery = 40;
     })},
    {"FirstFamilyDropsTheSecond", 1, Plan([](StreamPlan& p) {
       p.audio = true;
       p.otherFamily = true;
     })},
    {"SecondFamilyReadsBackAsTheFirst", 0, Plan([](StreamPlan& p) {
       p.keyKind = ZORV_KIND_VIDEO2_KEY;
       p.audio = true;
       p.otherFamily = true;
       p.eventEvery = 9;
     })},
    {"EndsInTheMiddleOfASecond", 1, Plan([](StreamPlan& p) {
       p.seconds = 5;
       p.audio = true;
       p.rules = true;
       p.eventEvery = 7;
       p.halfSecondMore = 1;
     })},
    {"LongStreamEndsInTheMiddleOfASecond", 1, Plan([](StreamPlan& p) {
       p.fixture = "qcif";
       p.seconds = 70;
       p.audio = true;
       p.rules = true;
       p.eventEvery = 40;
       p.halfSecondMore = 1;
     })},
    // Audio on a second clock: it never closes a block, so the blocks follow
    // the pictures, one a second.
    {"AudioFifteenSecondsBehind", 1, Plan([](StreamPlan& p) {
       p.fixture = "qcif";
       p.seconds = 400;
       p.audio = true;
       p.audioShift = -15000;
     }), Writer::kRecorder, 400},
    {"AudioEightSecondsAhead", 1, Plan([](StreamPlan& p) {
       p.fixture = "qcif";
       p.seconds = 30;
       p.audio = true;
       p.audioShift = 8000;
     }), Writer::kRecorder, 30},
    // Ten minutes and more without pictures: no filler blocks, the blocks go
    // on numbered after the jump.
    {"ForwardJumpOf700Seconds", 1, Plan([](StreamPlan& p) {
       p.fixture = "qcif";
       p.seconds = 8;
       p.audio = true;
       p.jumpAt = 100;
       p.jumpMs = 700000;
     }), Writer::kRecorder, 9},
    // Three seconds of a clock at a tenth of its speed: each holds some 500
    // records, and blocks close early at 340 entries.
    {"FrozenClock", 1, Plan([](StreamPlan& p) {
       p.fixture = "qcif";
       p.seconds = 5;
       p.audio = true;
       p.crawlFrom = 60;
       p.crawlSteps = 750;
     })},
    // The format's layout with a gap of 3.3 s before every key frame: each
    // key group is split over three blocks.
    {"FormatLayoutKeyGroupsOverThreeBlocks", 1, Plan([](StreamPlan& p) {
       p.fixture = "qcif";
       p.seconds = 12;
       p.audio = true;
       p.gapEvery = 20;
     }), Writer::kFormat},
    {"FormatLayoutVideoOnly", 1, Plan([](StreamPlan& p) {
       p.fixture = "qcif";
       p.seconds = 6;
       p.gapEvery = 20;
     }), Writer::kFormat},
    {"OldLayoutWithEmptyBlocksInTheGaps", 1, Plan([](StreamPlan& p) {
       p.fixture = "qcif";
       p.seconds = 8;
       p.audio = true;
       p.gapEvery = 30;
     }), Writer::kOldLayout},
};

// One case's two files and what each must read back as.
struct Recorded {
  std::string closedPath, unclosedPath;
  std::vector<ScriptFrame> closedFrames, unclosedFrames;
  std::vector<ExpectedEvent> closedEvents, unclosedEvents;
};

// The files of the case in this process, made on first use.
const Recorded& Record(const WriterCase& c, const std::string& dir) {
  static std::map<std::string, std::unique_ptr<Recorded>> done;
  std::unique_ptr<Recorded>& r = done[c.name];
  if (r) return *r;
  r = std::make_unique<Recorded>();
  r->closedPath = dir + "/" + c.name + ".264";
  r->unclosedPath = dir + "/" + c.name + "_unclosed.264";
  const std::vector<Bytes> added = MakeStream(c.plan);
  const ExpectedFile expected = Expect(added, c.streamFlag);
  r->closedFrames = expected.frames;
  r->closedEvents = expected.events;
  if (c.writer == Writer::kRecorder) {
    Recording recording(c.streamFlag);
    EXPECT_TRUE(recording.Open(r->closedPath));
    EXPECT_TRUE(recording.AddAll(added, expected));
    EXPECT_TRUE(recording.WaitForWriter(expected));
    std::filesystem::copy_file(r->closedPath, r->unclosedPath);
    EXPECT_EQ(recording.Close(), ZORV_OK);
    // The events of its last checkpoint, which the recording's plan says
    // whether there is.
    const size_t checkpointed = CheckpointedEvents(ReadWholeFile(r->unclosedPath));
    EXPECT_EQ(checkpointed == 0, expected.eventsAtLastCheckpoint == 0);
    EXPECT_LE(checkpointed, expected.events.size());
    r->unclosedEvents.assign(expected.events.begin(),
                             expected.events.begin() + static_cast<ptrdiff_t>(checkpointed));
  } else {
    const bool old = c.writer == Writer::kOldLayout;
    StreamFileMaker maker(old ? BlockRule::kWholeFrames : BlockRule::kSplitAtRecord);
    bool started = false;
    uint32_t firstTime = 0;
    for (const Bytes& f : added) {
      const uint16_t kind = LoadLE16(f.data() + 4);
      const uint32_t ts = LoadLE32(f.data() + 12);
      if (old && started && kind != ZORV_KIND_AUDIO) {
        // Each second skipped gets its empty block.
        while (ts - firstTime > (maker.Blocks().size() + 2) * 1000) maker.CloseBlockNow();
      }
      if (!started) firstTime = ts;
      started = true;
      maker.AddFrame(f);
    }
    WriteFileBytes(r->unclosedPath, maker.Unclosed());
    WriteFileBytes(r->closedPath, maker.Finish());
    r->closedEvents.clear();  // the maker's plans hold no MV frames
  }
  // The unclosed form gives the frames of the blocks that it holds whole.
  ParsedFile closed;
  EXPECT_EQ(ParseClosedFile(ReadWholeFile(r->closedPath), closed), "");
  if (c.writer == Writer::kOldLayout) {
    size_t emptyInTheMiddle = 0;
    for (size_t i = 0; i + 1 < closed.blocks.size(); ++i) emptyInTheMiddle += closed.blocks[i].entries.empty();
    EXPECT_GT(emptyInTheMiddle, 3u);
  }
  r->unclosedFrames = expected.FramesIn(BlocksWithin(closed, std::filesystem::file_size(r->unclosedPath)));
  return *r;
}

class WriterRoundTrip : public RoundTripChecks, public ::testing::WithParamInterface<WriterCase> {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorv_roundtrip_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    suiteDir_ = tmpl;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(suiteDir_, ec);
  }

  void SetUp() override {
    RoundTripChecks::SetUp();
    recorded_ = &Record(GetParam(), suiteDir_);
    ASSERT_FALSE(HasFailure());
  }

  // Runs a check on the closed file, then on its unclosed form.
  template <class Check>
  void OnBothForms(Check check) {
    for (const bool closed : {true, false}) {
      SCOPED_TRACE(closed ? "closed" : "unclosed");
      path_ = closed ? recorded_->closedPath : recorded_->unclosedPath;
      frames_ = closed ? recorded_->closedFrames : recorded_->unclosedFrames;
      events_ = closed ? recorded_->closedEvents : recorded_->unclosedEvents;
      closed_ = closed;
      video_ = VideoOnly(frames_);
      ASSERT_FALSE(frames_.empty());
      if (GetParam().plan.fixture != nullptr) {
        ASSERT_GT(video_.size(), 10u);
      }
      check();
    }
  }

  // SetPosition at every second and half-second lands on the latest key group
  // at or before the time; within the first second, on the file's first entry.
  void CheckSeeks() {
    Reopen();
    const uint32_t first = seg_.FirstTimeStamp();
    for (uint32_t ms = 0; ms <= seg_.Duration(); ms += 500) {
      ASSERT_EQ(seg_.SetPosition(ms), ZORV_OK) << ms;
      const ScriptFrame* want = &frames_[0];
      for (const ScriptFrame& v : video_) {
        if (ms >= 1000 && v.key && v.timeStamp - first <= ms) want = &v;
      }
      const Step s = Next();
      ASSERT_EQ(s.rc, ZORV_OK) << ms;
      ASSERT_EQ(s.frame, ReadBack(*want)) << "at " << ms << " ms, landed on " << s.ms;
    }
  }

  const Recorded* recorded_ = nullptr;
  std::vector<ExpectedEvent> events_;
  bool closed_ = true;
  static std::string suiteDir_;
};

std::string WriterRoundTrip::suiteDir_;

TEST_P(WriterRoundTrip, ForwardGivesEveryFrameByteForByte) {
  OnBothForms([&] { CheckForward(); });
}
TEST_P(WriterRoundTrip, KeyFramesOnlyGivesEveryKeyFrame) {
  OnBothForms([&] { CheckKeyFramesForward(); });
}
TEST_P(WriterRoundTrip, BackwardDeliversLeadInsThenTheFrameToShow) {
  OnBothForms([&] { CheckBackward(); });
}
TEST_P(WriterRoundTrip, BackwardByKeyFrames) {
  OnBothForms([&] { CheckBackwardKeys(); });
}
TEST_P(WriterRoundTrip, SetPositionLandsOnTheLatestKeyGroupAtOrBeforeTheTime) {
  OnBothForms([&] { CheckSeeks(); });
}

TEST_P(WriterRoundTrip, RulesAndEventsAreInTheEventIndex) {
  OnBothForms([&] {
    Reopen();
    if (events_.empty() && !closed_) {
      // No checkpoint was written yet: the rebuild finds no event index.
      EXPECT_EQ(seg_.LoadEventIndex(), ZORV_ERR_GENERAL);
      return;
    }
    ASSERT_EQ(seg_.LoadEventIndex(), ZORV_OK);
    EXPECT_EQ(ReadEventIndex(seg_), events_);
  });
}

// The unclosed form reads back as the start of the closed one: the same
// frames, at the same positions.
TEST_P(WriterRoundTrip, TheUnclosedFormGivesTheSameFramesAtTheSamePositions) {
  path_ = recorded_->closedPath;
  Reopen();
  std::vector<Step> closed = ReadAll();
  const uint32_t firstTimeStamp = seg_.FirstTimeStamp();
  const uint32_t blocks = seg_.BlockCount();
  path_ = recorded_->unclosedPath;
  Reopen();
  EXPECT_EQ(seg_.FirstTimeStamp(), firstTimeStamp);
  std::vector<Step> unclosed = ReadAll();
  ASSERT_EQ(closed.back().rc, ZORV_ERR_END);
  ASSERT_EQ(unclosed.back().rc, ZORV_ERR_END);
  closed.pop_back();
  unclosed.pop_back();
  ASSERT_EQ(unclosed.size(), recorded_->unclosedFrames.size());
  ASSERT_LE(unclosed.size(), closed.size());
  for (size_t i = 0; i < unclosed.size(); ++i) {
    ASSERT_EQ(unclosed[i].frame, closed[i].frame) << i;
    ASSERT_EQ(unclosed[i].ms, closed[i].ms) << i;
  }
  if (GetParam().blocksAbout != 0) {
    EXPECT_NEAR(blocks, GetParam().blocksAbout, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, WriterRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorv::test
