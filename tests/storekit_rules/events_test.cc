// Events of the selected rule delivered between the video frames of one
// stream file: each once, before the first video frame within its window,
// none whose window holds no video frame; selecting and deselecting a rule.
#include <gtest/gtest.h>

#include "storekit_rules/support/rule_stream.h"

namespace zorv::test {
namespace {

// Video at 0, 40, 80, ... ms, audio 20 ms after each picture.
struct EventCase {
  const char* name;
  uint8_t ruleKind;
  uint32_t window;
  std::vector<Ev> events;
  std::vector<Delivered> expected;
};

inline std::ostream& operator<<(std::ostream& os, const EventCase& c) { return os << c.name; }

const EventCase kEventCases[] = {
    {"BetweenFramesComesBeforeTheNextVideoFrame", 1, 1000, {{100, 1}}, {{100, 120}}},
    {"OnAFrameComesBeforeThatFrame", 1, 1000, {{120, 1}}, {{120, 120}}},
    {"TwoOverlappingWindowsEachComeOnce", 1, 1000, {{400, 1}, {450, 1}, {1200, 1}},
     {{400, 400}, {450, 480}, {1200, 1200}}},
    {"EqualTimeStampsComeOnce", 1, 1000, {{400, 1}, {400, 1}, {400, 1}, {440, 1}}, {{400, 400}, {440, 440}}},
    {"AWindowWithoutAVideoFrameNeverComes", 1, 5, {{130, 1}, {160, 1}}, {{160, 160}}},
    {"AWindowOfNoLengthStillCoversItsFrame", 1, 0, {{200, 1}, {210, 1}}, {{200, 200}}},
    {"AfterTheLastVideoFrameNothingComes", 1, 1000, {{2960, 1}, {2970, 1}}, {{2960, 2960}}},
    {"OnlyTheSelectedKindsEventsCome", 2, 1000, {{100, 1}, {200, 2}, {300, 1}, {400, 2}},
     {{200, 200}, {400, 400}}},
    {"KindFifteenIsARule", 15, 1000, {{100, 15}, {200, 1}}, {{100, 120}}},
};

class EventDelivery : public RuleFileTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventDelivery, EachEventOnceBeforeTheFirstVideoFrameOfItsWindow) {
  const EventCase& c = GetParam();
  ASSERT_EQ(Open(MakeEventFile("events.264", c.ruleKind, c.window, c.events)), ZORV_OK);
  // SetRule alone, as the player calls it: the event index is loaded on need.
  ASSERT_EQ(Select(c.ruleKind, c.window), ZORV_OK);
  ASSERT_FALSE(seg_.EventIndexLoaded());
  EXPECT_EQ(ReadDeliveries(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Events, EventDelivery, ::testing::ValuesIn(kEventCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RuleFileTest, AnEventFrameIsTheRecordedFrameAtItsPosition) {
  const Bytes event = EventFrame(kBase + 500, 1, 0x24);
  ASSERT_EQ(Open(MakeFile("one.264", {RuleFrame(kBase, 1, 800), event})), ZORV_OK);
  ASSERT_EQ(Select(1, 800), ZORV_OK);
  for (Step s = Next(); s.rc == ZORV_OK; s = Next()) {
    if (LoadLE16(s.frame.data() + 4) != ZORV_KIND_MV) continue;
    EXPECT_EQ(s.frame, event);
    EXPECT_EQ(s.ms, 500u);
    return;
  }
  ADD_FAILURE() << "no event frame";
}

TEST_F(RuleFileTest, AfterSetPositionEventsCoveringTheFirstFrameCome) {
  // Key frames every 480 ms: 2000 ms lands on the group at 1920.
  ASSERT_EQ(Open(MakeEventFile("pos.264", 1, 1000, {{500, 1}, {1000, 1}, {1500, 1}, {2100, 1}})), ZORV_OK);
  ASSERT_EQ(Select(1, 1000), ZORV_OK);
  EXPECT_EQ(ReadDeliveries(), (std::vector<Delivered>{{500, 520}, {1000, 1000}, {1500, 1520}, {2100, 2120}}));
  ASSERT_EQ(seg_.SetPosition(2000), ZORV_OK);
  EXPECT_EQ(ReadDeliveries(), (std::vector<Delivered>{{1000, 1920}, {1500, 1920}, {2100, 2120}}));
  // Positioning again delivers them again.
  ASSERT_EQ(seg_.SetPosition(2000), ZORV_OK);
  EXPECT_EQ(ReadDeliveries().size(), 3u);
}

TEST_F(RuleFileTest, FramesThatDeselect) {
  const std::string path = MakeEventFile("desel.264", 1, 1000, {{100, 1}, {100, 0}, {100, 16}});
  ASSERT_EQ(Open(path), ZORV_OK);
  const Bytes good = RuleFrame(kBase, 1, 1000);
  Bytes kind0 = good, kind16 = good;
  kind0[ZORV_RULE_DATA_OFFSET + 2] = 0;
  kind16[ZORV_RULE_DATA_OFFSET + 2] = 16;
  struct {
    const char* name;
    const uint8_t* frame;
    uint32_t size;
  } const cases[] = {{"null", nullptr, ZORV_RULE_FRAME_SIZE},
                     {"one byte short", good.data(), ZORV_RULE_FRAME_SIZE - 1},
                     {"one byte more", good.data(), ZORV_RULE_FRAME_SIZE + 1},
                     {"kind 0", kind0.data(), ZORV_RULE_FRAME_SIZE},
                     {"kind 16", kind16.data(), ZORV_RULE_FRAME_SIZE}};
  for (const auto& c : cases) {
    ASSERT_EQ(seg_.SetRule(good.data(), ZORV_RULE_FRAME_SIZE), ZORV_OK);
    ASSERT_TRUE(seg_.RuleSelected());
    EXPECT_EQ(seg_.SetRule(c.frame, c.size), ZORV_OK) << c.name;
    EXPECT_FALSE(seg_.RuleSelected()) << c.name;
    ASSERT_EQ(seg_.SetPosition(0), ZORV_OK);
    EXPECT_TRUE(ReadDeliveries().empty()) << c.name;
  }
  // A frame of another size leaves the type and window as they were.
  EXPECT_EQ(seg_.SelectedRuleType(), 0x60);  // kind 16 changed them last
  ASSERT_EQ(seg_.SetRule(good.data(), ZORV_RULE_FRAME_SIZE), ZORV_OK);
  ASSERT_EQ(seg_.SetRule(good.data(), 100), ZORV_OK);
  EXPECT_EQ(seg_.SelectedRuleType(), 0x51);
  EXPECT_EQ(seg_.EventWindow(), 1000u);
}

// Two segments lent one block buffer, as the reader of a list lends it: with
// a rule selected (an event still to come, so each frame asks the event clock)
// a segment given the buffer back reads on from where it stood.
TEST_F(RuleFileTest, WithARuleSelectedASegmentGivenTheBlockBufferBackReadsOnWhereItStood) {
  const std::string path = MakeEventFile("lent.264", 1, 1000, {{100, 1}, {60000, 1}});
  ASSERT_EQ(Open(path), ZORV_OK);
  ASSERT_EQ(Select(1, 1000), ZORV_OK);
  const std::vector<Step> alone = ReadAll();
  ASSERT_GT(alone.size(), 60u);
  seg_.Close();
  ZORVFileSegment other;
  ASSERT_EQ(Open(other, MakeFile("other.264", {})), ZORV_OK);
  ASSERT_EQ(Open(path), ZORV_OK);
  ASSERT_EQ(Select(1, 1000), ZORV_OK);
  std::vector<Step> lent;
  for (size_t i = 0; i < 30; ++i) lent.push_back(Next());
  ASSERT_EQ(other.SetBlockBuffer(&block_), ZORV_OK);
  ASSERT_EQ(Next(other).rc, ZORV_OK);  // the other file's block is in the buffer now
  ASSERT_EQ(seg_.SetBlockBuffer(&block_), ZORV_OK);
  const std::vector<Step> rest = ReadAll();
  lent.insert(lent.end(), rest.begin(), rest.end());
  EXPECT_EQ(lent, alone);
}

TEST_F(RuleFileTest, WithoutAnEventIndexFramesComeAndNoEvents) {
  // A recorder that died before its first minute left no 'w' chunk.
  ASSERT_EQ(Open(MakeFile("cut.264", {RuleFrame(kBase, 1, 1000), EventFrame(kBase + 100, 1, 1)}, 3, false)),
            ZORV_OK);
  ASSERT_EQ(Select(1, 1000), ZORV_OK);
  const std::vector<Step> steps = ReadAll();
  ASSERT_GT(steps.size(), 50u);
  for (const Step& s : steps) {
    if (s.rc == ZORV_OK) {
      EXPECT_NE(LoadLE16(s.frame.data() + 4), ZORV_KIND_MV);
    }
  }
  EXPECT_EQ(steps.back().rc, ZORV_ERR_END);
  uint32_t count = 7;
  EXPECT_EQ(seg_.GetRuleCount(&count), ZORV_ERR_GENERAL);
  EXPECT_EQ(count, 0u);
}

TEST_F(RuleFileTest, AnEventWhosePayloadLiesOutsideTheFileIsPassed) {
  ScriptOptions o;
  o.baseTime = kBase;
  StreamFileMaker maker;
  maker.AddFrame(RuleFrame(kBase, 1, 1000));
  maker.AddFrame(EventFrame(kBase + 100, 1, 1));
  maker.AddFrame(EventFrame(kBase + 300, 1, 1));
  for (const ScriptFrame& f : MakeScript(o)) maker.AddFrame(f.bytes);
  Bytes file = maker.Finish();
  // The first event's payload offset, moved past the end of the file.
  const uint32_t entry = maker.EventChunkSpan().first + 8 + 16 * 1;
  StoreLE32(file.data() + entry + 4, static_cast<uint32_t>(file.size()));
  ASSERT_EQ(Open(Write("bad.264", file)), ZORV_OK);
  ASSERT_EQ(seg_.LoadEventIndex(), ZORV_OK);
  uint32_t size = 7;
  EXPECT_EQ(seg_.ReadRuleRecord(seg_.EventEntry(1), frame_, &size), ZORV_ERR_READ);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(Select(1, 1000), ZORV_OK);
  EXPECT_EQ(ReadDeliveries(), (std::vector<Delivered>{{300, 320}}));
}

// In the other orders the next frame is not known ahead: an event comes once
// the last video frame shown lies in its window.
TEST_F(RuleFileTest, ByKeyFramesAnEventFollowsTheKeyFrameInItsWindow) {
  ASSERT_EQ(Open(MakeEventFile("back.264", 1, 1000, {{1000, 1}, {2500, 1}})), ZORV_OK);
  ASSERT_EQ(Select(1, 1000), ZORV_OK);
  ASSERT_EQ(seg_.SetReadKeyFrame(1), ZORV_OK);
  // Key frames at 0, 480, 960, 1440, ...: 1000 is due once 1440 was shown.
  std::vector<Delivered> keys = ReadDeliveries();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], (Delivered{1000, 1920}));
  EXPECT_EQ(keys[1].eventMs, 2500u);
}

}  // namespace
}  // namespace zorv::test
