// Frame reading from stream file segments: a round trip in every mode over the
// layouts that writers produce, positioning, and the edges of the cursor.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "SDK/storekit/reader/seek_fraction.h"
#include "storekit_reader/support/round_trip_checks.h"

namespace zorv::test {
namespace {

struct RoundTripCase {
  const char* name;
  BlockRule rule;
  bool closed;  // false: the recorder died; the index is rebuilt from the blocks
  ScriptOptions options;
};

ScriptOptions Options(void (*tweak)(ScriptOptions&)) {
  ScriptOptions o;
  o.eventEveryFrames = 10;
  o.ruleFrame = true;
  if (tweak != nullptr) tweak(o);
  return o;
}

const RoundTripCase kRoundTrips[] = {
    {"SplitGroupsClosed", BlockRule::kSplitAtRecord, true, Options(nullptr)},
    {"SplitGroupsUnclosed", BlockRule::kSplitAtRecord, false, Options(nullptr)},
    {"WholeFramesClosed", BlockRule::kWholeFrames, true, Options(nullptr)},
    {"WholeFramesUnclosed", BlockRule::kWholeFrames, false, Options(nullptr)},
    {"SecondStreamKinds", BlockRule::kSplitAtRecord, true,
     Options([](ScriptOptions& o) { o.keyKind = ZORV_KIND_VIDEO2_KEY; })},
    {"TimeStampsWrap", BlockRule::kSplitAtRecord, true,
     Options([](ScriptOptions& o) { o.baseTime = 0xFFFFF000u; })},
    {"NoAudioShortGops", BlockRule::kSplitAtRecord, true, Options([](ScriptOptions& o) {
       o.audio = false;
       o.gop = 2;
       o.seconds = 4;
     })},
    {"KeyGroupEverySecondBoundary", BlockRule::kSplitAtRecord, true, Options([](ScriptOptions& o) {
       o.gop = 25;  // every key frame crosses a second and is split
       o.seconds = 5;
       o.leadAudioMs = 20;
     })},
    // Each block opens with a key group at entry 0: the searches before the
    // cursor start below the block's first entry.
    {"KeyGroupsOpenTheBlocks", BlockRule::kWholeFrames, true, Options([](ScriptOptions& o) {
       o.gop = 25;
       o.seconds = 5;
       o.leadAudioMs = 20;
     })},
    {"LargeKeyPictures", BlockRule::kSplitAtRecord, false, Options([](ScriptOptions& o) {
       o.keyPayload = 70000;
       o.seconds = 2;
     })},
};

class RoundTrip : public RoundTripChecks, public ::testing::WithParamInterface<RoundTripCase> {
 protected:
  void SetUp() override {
    RoundTripChecks::SetUp();
    const RoundTripCase& c = GetParam();
    script_ = MakeScript(c.options);
    maker_ = StreamFileMaker(c.rule);
    for (const ScriptFrame& f : script_) maker_.AddFrame(f.bytes);
    // An unclosed file ends with the payloads of its open second.
    const Bytes bytes = c.closed ? maker_.Finish() : maker_.Unclosed();
    path_ = Write("rec.264", bytes);
    frames_ = Indexed(script_, maker_, maker_.Blocks().size());
    video_ = VideoOnly(frames_);
    ASSERT_GT(video_.size(), 10u);
  }

  std::vector<ScriptFrame> script_;
  StreamFileMaker maker_;
};

TEST_P(RoundTrip, ForwardGivesEveryFrameByteForByte) { CheckForward(); }
TEST_P(RoundTrip, KeyFramesOnlyGivesEveryKeyFrame) { CheckKeyFramesForward(); }
TEST_P(RoundTrip, BackwardDeliversLeadInsThenTheFrameToShow) { CheckBackward(); }
TEST_P(RoundTrip, BackwardByKeyFrames) { CheckBackwardKeys(); }
TEST_P(RoundTrip, SetPositionLandsOnTheKeyGroupAtOrBeforeTheTime) { CheckSetPosition(); }

INSTANTIATE_TEST_SUITE_P(Layouts, RoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Edges of positioning and of the cursor -------------------------------------

class Reading : public SegmentTest {
 protected:
  std::string Make(const ScriptOptions& o, BlockRule rule = BlockRule::kSplitAtRecord) {
    script_ = MakeScript(o);
    StreamFileMaker maker(rule);
    for (const ScriptFrame& f : script_) maker.AddFrame(f.bytes);
    return Write("f.264", maker.Finish());
  }
  // The closed file of the script of o at another base time.
  static Bytes MakeFileOf(ScriptOptions o, uint32_t baseTime) {
    o.baseTime = baseTime;
    StreamFileMaker maker;
    for (const ScriptFrame& f : MakeScript(o)) maker.AddFrame(f.bytes);
    return maker.Finish();
  }
  std::vector<ScriptFrame> script_;
};

TEST_F(Reading, BackwardRightAfterOpeningIsTheStart) {
  ASSERT_EQ(Open(Make({})), ZORV_OK);
  ASSERT_EQ(seg_.SetReadOrder(0), ZORV_OK);
  EXPECT_EQ(Next().rc, ZORV_ERR_START);
  EXPECT_EQ(Next().rc, ZORV_ERR_START);
  ASSERT_EQ(seg_.SetReadKeyFrame(1), ZORV_OK);
  EXPECT_EQ(Next().rc, ZORV_ERR_START);
  // The cursor did not move: forward reading starts at the first frame.
  ASSERT_EQ(seg_.SetReadOrder(1), ZORV_OK);
  ASSERT_EQ(seg_.SetReadKeyFrame(0), ZORV_OK);
  EXPECT_EQ(Next().frame, ReadBack(script_[0]));
}

TEST_F(Reading, BackwardAfterReadingToTheEndShowsTheFrameBeforeTheLast) {
  ScriptOptions o;
  o.audio = false;
  ASSERT_EQ(Open(Make(o)), ZORV_OK);
  const std::vector<Step> all = ReadAll();
  ASSERT_EQ(all.back().rc, ZORV_ERR_END);
  ASSERT_EQ(seg_.SetReadOrder(0), ZORV_OK);
  const std::vector<ScriptFrame> v = VideoOnly(script_);
  // The cursor stands after the last frame, as if on a group one past the end.
  EXPECT_EQ(ReadAll(), Backward(v, static_cast<int>(v.size())));
}

// Outputs left null are not written, and the frame is still taken: reading
// goes on with the one after it, from the window as from the general path.
TEST_F(Reading, AFrameReadWithoutOutputsIsPassedOver) {
  ASSERT_EQ(Open(Make({})), ZORV_OK);
  for (size_t i = 0; i + 1 < script_.size(); i += 2) {
    uint8_t* frame = nullptr;
    uint32_t size = 0;
    const int rc = i % 4 == 0 ? seg_.GetNextFrame(frame_, nullptr, nullptr, nullptr)
                              : seg_.GetNextFrame(frame_, &frame, &size, nullptr);
    ASSERT_EQ(rc, ZORV_OK) << "frame " << i;
    ASSERT_EQ(Next().frame, ReadBack(script_[i + 1])) << "frame " << i + 1;
  }
}

TEST_F(Reading, ABackwardStepOntoAPFrame) {
  ScriptOptions o;
  o.gop = 5;
  ASSERT_EQ(Open(Make(o)), ZORV_OK);
  const std::vector<ScriptFrame> v = VideoOnly(script_);
  // The latest key group at or before 1399 ms is frame 30 (1200 ms); the
  // frame to show is 28, reached from the key frame 25: lead-ins 25-27.
  ASSERT_EQ(seg_.SetPosition(1399), ZORV_OK);
  ASSERT_EQ(seg_.SetReadOrder(0), ZORV_OK);
  EXPECT_EQ(Next(), (Step{ZORV_ERR_LEAD_IN, ReadBack(v[25]), 0}));
  EXPECT_EQ(Next(), (Step{ZORV_ERR_LEAD_IN, ReadBack(v[26]), 0}));
  EXPECT_EQ(Next(), (Step{ZORV_ERR_LEAD_IN, ReadBack(v[27]), 0}));
  EXPECT_EQ(Next(), (Step{ZORV_OK, ReadBack(v[28]), 0}));
  // The next step shows frame 27, again from the key frame 25.
  EXPECT_EQ(Next(), (Step{ZORV_ERR_LEAD_IN, ReadBack(v[25]), 0}));
  EXPECT_EQ(Next(), (Step{ZORV_ERR_LEAD_IN, ReadBack(v[26]), 0}));
  EXPECT_EQ(Next(), (Step{ZORV_OK, ReadBack(v[27]), 0}));
}

TEST_F(Reading, SetPositionWithinASecondAfterItsFirstKeyGroupTakesTheGroupBefore) {
  // Key frames at 0, 1.6 s and 3.2 s: in second 3 the group at 3.2 s lies after
  // 3.1 s, so SetPosition(3100) must land on the group at 1.6 s.
  ScriptOptions o;
  o.gop = 40;
  o.seconds = 4;
  ASSERT_EQ(Open(Make(o)), ZORV_OK);
  ASSERT_EQ(seg_.SetPosition(3100), ZORV_OK);
  const Step s = Next();
  EXPECT_EQ(s.ms, 1600u);
  ASSERT_EQ(seg_.SetPosition(3200), ZORV_OK);
  EXPECT_EQ(Next().ms, 3200u);
}

TEST_F(Reading, SetPositionBeyondTheLastBlockAndWithoutBlocks) {
  ASSERT_EQ(Open(Make({})), ZORV_OK);
  ASSERT_EQ(seg_.SetPosition(3600000), ZORV_OK);
  const Step s = Next();
  const std::vector<ScriptFrame> v = VideoOnly(script_);
  // The latest key group of the file (the last block holds key frames 60 and 72).
  EXPECT_EQ(s.frame, ReadBack(v[72]));

  // A file of MV frames only: no block, reading ends at once.
  StreamFileMaker mvOnly;
  mvOnly.AddFrame(MvFrame(0x61, 5000, Bytes(8, 1)));
  ZORVFileSegment other;
  ASSERT_EQ(Open(other, Write("mv.264", mvOnly.Finish())), ZORV_OK);
  EXPECT_EQ(other.SetPosition(0), ZORV_ERR_END);
  EXPECT_EQ(Next(other).rc, ZORV_ERR_END);
}

TEST_F(Reading, SplitKeyGroupsAreFoundByEveryKeySearch) {
  // With a key frame at every second boundary each key group is split:
  // 0xA0 ends one block, 0xA1 and 0xB1 open the next.
  ScriptOptions o;
  o.gop = 25;
  o.seconds = 5;
  o.leadAudioMs = 20;
  StreamFileMaker maker;
  script_ = MakeScript(o);
  for (const ScriptFrame& f : script_) maker.AddFrame(f.bytes);
  const Bytes bytes = maker.Finish();
  ASSERT_EQ(Open(Write("split.264", bytes)), ZORV_OK);
  // Block 1 starts with 0xA1: its 0xA0 is the last entry of block 0.
  const WrittenBlock b0 = maker.Blocks()[0], b1 = maker.Blocks()[1];
  EXPECT_EQ(bytes[b1.offset + 16], ZORV_REC_LEAD1);
  EXPECT_EQ(bytes[b0.offset + b0.length - 12], ZORV_REC_LEAD0);
  const std::vector<ScriptFrame> v = VideoOnly(script_);
  for (uint32_t second = 1; second < 5; ++second) {
    ASSERT_EQ(seg_.SetPosition(second * 1000 + 500), ZORV_OK);
    EXPECT_EQ(Next().frame, ReadBack(v[second * 25])) << second;
  }
  // Backwards by key frames from the end, and forwards by key frames.
  ASSERT_EQ(seg_.SetPosition(4500), ZORV_OK);
  ASSERT_EQ(seg_.SetReadOrder(0), ZORV_OK);
  ASSERT_EQ(seg_.SetReadKeyFrame(1), ZORV_OK);
  EXPECT_EQ(ReadAll(), BackwardKeys(v, 100));
  ASSERT_EQ(seg_.SetReadOrder(1), ZORV_OK);
  ASSERT_EQ(seg_.SetPosition(0), ZORV_OK);
  EXPECT_EQ(ReadAll(), Forward(script_, true));
}

TEST_F(Reading, AFrameLargerThanTheBufferMakesItGrow) {
  // A key picture too large for the read-ahead window is joined in the frame buffer.
  ScriptOptions o;
  o.keyPayload = 70000;
  o.seconds = 1;
  ASSERT_EQ(Open(Make(o)), ZORV_OK);
  reader::FrameBuffer tiny;
  ASSERT_TRUE(tiny.Reserve(64));
  uint8_t* frame = nullptr;
  uint32_t size = 0, ms = 0;
  ASSERT_EQ(seg_.GetNextFrame(tiny, &frame, &size, &ms), ZORV_OK);
  EXPECT_EQ(frame, tiny.data());
  EXPECT_GE(tiny.capacity(), size);
  EXPECT_EQ(Bytes(frame, frame + size), ReadBack(script_[0]));
}

// Two segments lent one block buffer, as the reader of a list lends it: a
// segment given the buffer back reads on from where it stood.
TEST_F(Reading, ASegmentGivenTheBlockBufferBackReadsOnWhereItStood) {
  ScriptOptions o;
  o.seconds = 2;
  const std::string first = Make(o);
  std::vector<ScriptFrame> frames;  // the closed file holds every frame but the MV ones
  for (const ScriptFrame& f : script_) {
    if (!f.mv) frames.push_back(f);
  }
  ZORVFileSegment other;
  ASSERT_EQ(Open(other, Write("other.264", MakeFileOf(o, 1234))), ZORV_OK);
  ASSERT_EQ(Open(first), ZORV_OK);
  for (size_t i = 0; i < 30; ++i) ASSERT_EQ(Next().frame, ReadBack(frames[i])) << i;
  ASSERT_EQ(other.SetBlockBuffer(&block_), ZORV_OK);
  ASSERT_EQ(Next(other).rc, ZORV_OK);  // the other file's block is in the buffer now
  ASSERT_EQ(seg_.SetBlockBuffer(&block_), ZORV_OK);
  for (size_t i = 30; i < frames.size(); ++i) ASSERT_EQ(Next().frame, ReadBack(frames[i])) << i;
  EXPECT_EQ(Next().rc, ZORV_ERR_END);
}

TEST_F(Reading, ReadOrderSettersNeedAnOpenStreamFile) {
  ZORVFileSegment closed;
  EXPECT_EQ(closed.SetReadOrder(0), ZORV_ERR_NOT_OPEN);
  EXPECT_EQ(closed.SetReadKeyFrame(1), ZORV_ERR_NOT_OPEN);
  EXPECT_EQ(closed.SetPosition(0), ZORV_ERR_NOT_OPEN);
  EXPECT_EQ(Next(closed).rc, ZORV_ERR_NOT_OPEN);
}

TEST_F(Reading, EmptyBlocksArePassedInEveryDirection) {
  ScriptOptions o;
  o.gop = 5;
  script_ = MakeScript(o);
  StreamFileMaker maker;
  for (size_t i = 0; i < script_.size(); ++i) {
    maker.AddFrame(script_[i].bytes);
    if (i % 20 == 19) {
      maker.CloseBlockNow();
      maker.CloseBlockNow();  // the second one is empty
    }
  }
  const Bytes bytes = maker.Finish();
  ASSERT_EQ(Open(Write("e.264", bytes)), ZORV_OK);
  const std::vector<ScriptFrame> frames = Indexed(script_, maker, maker.Blocks().size());
  const std::vector<ScriptFrame> v = VideoOnly(frames);
  EXPECT_EQ(ReadAll(), Forward(frames, false));
  ASSERT_EQ(seg_.SetReadOrder(0), ZORV_OK);
  EXPECT_EQ(ReadAll(), Backward(v, static_cast<int>(v.size())));
  ASSERT_EQ(seg_.SetPosition(seg_.Duration()), ZORV_OK);
  ASSERT_EQ(seg_.SetReadOrder(1), ZORV_OK);
  const int g = IndexOf(v, Next().frame);
  ASSERT_GE(g, 10);
  ASSERT_EQ(seg_.SetPosition(seg_.Duration()), ZORV_OK);
  ASSERT_EQ(seg_.SetReadOrder(0), ZORV_OK);
  ASSERT_EQ(seg_.SetReadKeyFrame(1), ZORV_OK);
  EXPECT_EQ(ReadAll(), BackwardKeys(v, g));
  ASSERT_EQ(seg_.SetPosition(0), ZORV_OK);
  ASSERT_EQ(seg_.SetReadOrder(1), ZORV_OK);
  EXPECT_EQ(ReadAll(), Forward(frames, true));
}

// Older writers filled a gap in the time stamps with empty blocks; later ones
// leave it: the blocks are found by their time stamps, so both files read
// alike, forwards, backwards and from every position.
TEST_F(Reading, AGapReadsTheSameWithAndWithoutFillerBlocks) {
  ScriptOptions o;
  o.gop = 5;
  script_ = MakeScript(o);
  constexpr size_t kGapAt = 40;      // script entries before the gap
  constexpr uint32_t kGap = 4500;    // ms the time stamps skip
  for (size_t i = kGapAt; i < script_.size(); ++i) {
    script_[i].timeStamp += kGap;
    StoreLE32(script_[i].bytes.data() + 12, script_[i].timeStamp);
  }
  StreamFileMaker plain, filled;
  for (size_t i = 0; i < script_.size(); ++i) {
    if (i == kGapAt) {
      for (int k = 0; k < 5; ++k) filled.CloseBlockNow();  // the open block, then four empty ones
    }
    plain.AddFrame(script_[i].bytes);
    filled.AddFrame(script_[i].bytes);
  }
  ZORVFileSegment other;
  ZORVFileSegment::BlockBuffer otherBlock{};  // both read at once
  ASSERT_EQ(Open(Write("plain.264", plain.Finish())), ZORV_OK);
  ASSERT_EQ(Open(other, Write("filled.264", filled.Finish())), ZORV_OK);
  ASSERT_EQ(other.SetBlockBuffer(&otherBlock), ZORV_OK);
  const auto empties = [](const StreamFileMaker& m) {
    return std::count_if(m.Blocks().begin(), m.Blocks().end(),
                         [](const WrittenBlock& b) { return b.length == format::kBlockHeaderSize; });
  };
  ASSERT_EQ(empties(plain), 0);
  ASSERT_EQ(empties(filled), 4);
  const std::vector<ScriptFrame> frames = Indexed(script_, plain, plain.Blocks().size());
  EXPECT_EQ(ReadAll(), Forward(frames, false));
  EXPECT_EQ(ReadAll(other), Forward(frames, false));
  for (uint32_t ms = 0; ms < seg_.Duration(); ms += 250) {
    SCOPED_TRACE(ms);
    ASSERT_EQ(seg_.SetPosition(ms), ZORV_OK);
    ASSERT_EQ(other.SetPosition(ms), ZORV_OK);
    EXPECT_EQ(Next(), Next(other));
  }
  for (ZORVFileSegment* s : {&seg_, &other}) {
    ASSERT_EQ(s->SetPosition(s->Duration()), ZORV_OK);
    ASSERT_EQ(s->SetReadOrder(0), ZORV_OK);
  }
  EXPECT_EQ(ReadAll(), ReadAll(other));
}

TEST(SeekFraction, NegativeNanAndInfiniteFractionsAreRefused) {
  uint32_t ms = 7;
  const float refused[] = {-0.5f, -1e-30f, std::nanf(""), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 1e30f};
  for (float f : refused) {
    EXPECT_EQ(reader::SeekTarget(f, 60000, &ms), ZORV_ERR_INVALID_ARG) << f;
    EXPECT_EQ(ms, 7u);
  }
  const struct {
    float fraction;
    uint32_t duration, ms;
  } cases[] = {{0.0f, 60000, 0}, {-0.0f, 60000, 0}, {0.5f, 60000, 30000}, {1.0f, 60000, 60000},
               {1.5f, 60000, 90000}, {0.33333f, 3, 0}, {1.0f, 0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    ASSERT_EQ(reader::SeekTarget(c.fraction, c.duration, &ms), ZORV_OK) << c.fraction;
    EXPECT_EQ(ms, c.ms) << c.fraction;
  }
  EXPECT_EQ(reader::SeekTarget(0.5f, 100, nullptr), ZORV_ERR_INVALID_ARG);
}

}  // namespace
}  // namespace zorv::test
