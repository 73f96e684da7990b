// The stored rules of one stream file, listed from its 'w' index, and the time
// line of the selected rule's events, merged and filtered by one area.
#include <gtest/gtest.h>

#include "storekit_rules/support/rule_stream.h"

namespace zorv::test {
namespace {

// Copies out the bytes that GetNextRule reported in `size`; the buffer's capacity can be larger
// than that.
Bytes Taken(const reader::FrameBuffer& buffer, uint32_t size) {
  return Bytes(buffer.data(), buffer.data() + size);
}

// The rule cursor steps over event entries and returns only rule frames, in file order. After the
// last one it returns ZORV_ERR_NO_MORE_RULES with size 0, and the next call starts again at the
// first rule.
TEST_F(RuleFileTest, RulesAreListedInOrderThenNoMoreThenFromTheFirstAgain) {
  const std::vector<Bytes> rules = {RuleFrame(kBase, 1, 3000), RuleFrame(kBase + 100, 2, 5000),
                                    RuleFrame(kBase + 200, 1, 7000), RuleFrame(kBase + 300, 3, 1000, 20000)};
  ASSERT_EQ(Open(MakeFile("rules.264", {rules[0], EventFrame(kBase + 50, 1, 1), rules[1], rules[2],
                                        EventFrame(kBase + 250, 2, 1), rules[3]})),
            ZORV_OK);
  reader::FrameBuffer rule;
  // The buffer starts smaller than the 20000-byte record in rules[3], so reading that record has
  // to grow it.
  ASSERT_TRUE(rule.Reserve(2184));
  uint32_t count = 0, size = 0;
  ASSERT_EQ(seg_.GetRuleCount(&count), ZORV_OK);
  // GetRuleCount counts all six entries: four rules and two events.
  EXPECT_EQ(count, 6u);  // every entry, events included
  for (const Bytes& expected : rules) {
    ASSERT_EQ(seg_.GetNextRule(rule, &size), ZORV_OK);
    EXPECT_EQ(Taken(rule, size), expected);
  }
  EXPECT_GE(rule.capacity(), 20034u);  // the 20 KB record grew the buffer
  size = 7;
  EXPECT_EQ(seg_.GetNextRule(rule, &size), ZORV_ERR_NO_MORE_RULES);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(seg_.GetNextRule(rule, &size), ZORV_OK);
  EXPECT_EQ(Taken(rule, size), rules[0]);
  // The index counts rules only and starts at 0. Index 3 is rules[3], and index 1 is rules[1].
  ASSERT_EQ(seg_.ResetRuleCursor(3), ZORV_OK);
  ASSERT_EQ(seg_.GetNextRule(rule, &size), ZORV_OK);
  EXPECT_EQ(Taken(rule, size), rules[3]);

  // A rule frame read back is a rule frame as recorded: SetRule takes it.
  ASSERT_EQ(seg_.ResetRuleCursor(1), ZORV_OK);
  ASSERT_EQ(seg_.GetNextRule(rule, &size), ZORV_OK);
  ASSERT_EQ(size, ZORV_RULE_FRAME_SIZE);
  ASSERT_EQ(seg_.SetRule(rule.data(), size), ZORV_OK);
  EXPECT_TRUE(seg_.RuleSelected());
  // rules[1] was recorded with kind 2 and reads back as type 0x52, in the same way that kind 1
  // gives 0x51.
  EXPECT_EQ(seg_.SelectedRuleType(), 0x52);
  EXPECT_EQ(seg_.EventWindow(), 5000u);
  // The 20 KB record is no rule block: it selects nothing.
  ASSERT_EQ(seg_.ResetRuleCursor(3), ZORV_OK);
  ASSERT_EQ(seg_.GetNextRule(rule, &size), ZORV_OK);
  ASSERT_EQ(seg_.SetRule(rule.data(), size), ZORV_OK);
  EXPECT_FALSE(seg_.RuleSelected());
}

// Each expected segment runs from an event's time to that time plus `window`, and overlapping
// segments are merged. For example, with a window of 1000, events at 100, 600 and 1100 give 1100,
// 1600 and 2100 as ends, which merge into {100, 2100}. An event at 2500 gives a separate {2500,
// 3500}.
struct TimeLineCase {
  const char* name;
  uint8_t kind;
  uint32_t window;
  // The cases show that the area is taken modulo 32: 35 selects the same bit as 3.
  int32_t area;  // -1: no filter
  std::vector<Ev> events;
  std::vector<ZORV_TIME_SEG> expected;
};

inline std::ostream& operator<<(std::ostream& os, const TimeLineCase& c) { return os << c.name; }

const TimeLineCase kTimeLineCases[] = {
    {"OverlappingWindowsMerge", 1, 1000, -1, {{100, 1}, {600, 1}, {1100, 1}, {2500, 1}},
     {{100, 2100}, {2500, 3500}}},
    {"AnEventAtTheEndOfAnIntervalOpensTheNext", 1, 1000, -1, {{100, 1}, {1100, 1}}, {{100, 1100}, {1100, 2100}}},
    {"OnlyTheSelectedKind", 2, 500, -1, {{100, 1}, {200, 2}, {300, 1}, {2000, 2}}, {{200, 700}, {2000, 2500}}},
    {"NoFilterTakesEveryArea", 1, 500, -1, {{100, 1, 0x8}, {1500, 1, 0x1}, {2500, 1, 0x9}},
     {{100, 600}, {1500, 2000}, {2500, 3000}}},
    {"AreaBitThree", 1, 500, 3, {{100, 1, 0x8}, {1500, 1, 0x1}, {2500, 1, 0x9}}, {{100, 600}, {2500, 3000}}},
    {"AreaBitThirtyFiveIsBitThree", 1, 500, 35, {{100, 1, 0x8}, {1500, 1, 0x1}, {2500, 1, 0x9}},
     {{100, 600}, {2500, 3000}}},
    {"AreaBitThirtyOne", 1, 500, 31, {{100, 1, 0x80000000u}, {1500, 1, 0x1}}, {{100, 600}}},
    {"EventsPastTheVideoCount", 1, 1000, -1, {{5000, 1}}, {{5000, 6000}}},
    {"AnEventOutOfTimeOrderNeverShortensAnInterval", 1, 2000, -1, {{6000, 1}, {2500, 1}}, {{6000, 8000}}},
    {"NoEventsGiveNoBytes", 1, 1000, -1, {}, {}},
};

class TimeLine : public RuleFileTest, public ::testing::WithParamInterface<TimeLineCase> {};

TEST_P(TimeLine, IntervalsOfTheSelectedRule) {
  const TimeLineCase& c = GetParam();
  ASSERT_EQ(Open(MakeEventFile("line.264", c.kind, c.window, c.events)), ZORV_OK);
  ASSERT_EQ(Select(c.kind, c.window), ZORV_OK);
  // Only flag 1 installs this filter. An area of -1 keeps events of every area.
  const ZORV_FAST_SEARCH filter{c.area, 0, 0};
  ASSERT_EQ(seg_.SetFastSearch(1, &filter, 0), ZORV_OK);
  ZORV_TIME_SEG segments[16]{};
  uint32_t bytes = 7;
  // The count passed in is in segments, and the value written to `bytes` is in bytes, a multiple
  // of sizeof(ZORV_TIME_SEG).
  ASSERT_EQ(seg_.GetTimeLine(segments, std::size(segments), &bytes), ZORV_OK);
  ASSERT_EQ(bytes % sizeof(ZORV_TIME_SEG), 0u);
  EXPECT_EQ(std::vector<ZORV_TIME_SEG>(segments, segments + bytes / sizeof(ZORV_TIME_SEG)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, TimeLine, ::testing::ValuesIn(kTimeLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RuleFileTest, TimeLineNeedsARuleTypeAndTheFilterFollowsSetRule) {
  ASSERT_EQ(Open(MakeEventFile("sel.264", 1, 500, {{100, 1, 0x1}, {1500, 1, 0x8}})), ZORV_OK);
  ZORV_TIME_SEG segments[4]{};
  uint32_t bytes = 7;
  // With no rule selected, the call fails and sets the byte count to zero.
  EXPECT_EQ(seg_.GetTimeLine(segments, 4, &bytes), ZORV_ERR_NO_RULE);
  EXPECT_EQ(bytes, 0u);

  ASSERT_EQ(Select(1, 500), ZORV_OK);
  const ZORV_FAST_SEARCH area3{3, 0, 0};
  EXPECT_EQ(seg_.SetFastSearch(1, nullptr, 0), ZORV_ERR_GENERAL);
  ASSERT_EQ(seg_.SetFastSearch(1, &area3, 0), ZORV_OK);
  ASSERT_EQ(seg_.GetTimeLine(segments, 4, &bytes), ZORV_OK);
  // One segment is left: area 3 keeps the event at 100 (0x1) and drops the one at 1500 (0x8).
  EXPECT_EQ(bytes, 8u);
  const ZORV_FAST_SEARCH area0{0, 0, 0};
  // A flag other than 1 returns OK but leaves the area-3 filter in place.
  ASSERT_EQ(seg_.SetFastSearch(2, &area0, 0), ZORV_OK);  // only flag 1 sets the filter
  EXPECT_EQ(seg_.AreaFilter().areaBit, 3);
  // SetRule resets the filter; a deselecting frame keeps the rule's type, so
  // the time line still answers.
  ASSERT_EQ(seg_.SetRule(nullptr, 0), ZORV_OK);
  // Both fields of the filter return to -1, which means no filtering.
  EXPECT_EQ(seg_.AreaFilter().areaBit, -1);
  EXPECT_EQ(seg_.AreaFilter().value1, -1);
  ASSERT_EQ(seg_.GetTimeLine(segments, 4, &bytes), ZORV_OK);
  // Two segments: with the filter reset, both events count again.
  EXPECT_EQ(bytes, 16u);
  // No more room than asked is written.
  EXPECT_EQ(seg_.GetTimeLine(segments, 1, &bytes), ZORV_ERR_NO_MEMORY);
}

}  // namespace
}  // namespace zorv::test
