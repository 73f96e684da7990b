// From the writer's exports to the reader's: three files recorded with
// ZORV_Record_* (the H.264 fixture with audio, rules of kinds 1 and 2, one of
// 20 KB, events with alarm masks, overlapping windows and equal time stamps)
// read back as one list through ZORV_Read_*: frames byte for byte in every
// order with positions running on across the list; the stored rules; the
// events of a rule read back from the files; the time line.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/stream/golden_stream.h"
#include "storekit_list/support/list_fixture.h"
#include "storekit_rules/support/rule_stream.h"
#include "storekit_roundtrip/support/recorded_stream.h"
#include "storekit_roundtrip/support/stream_plan.h"
#include "zorv_rule_block.h"

namespace zorv::test {
namespace {

constexpr uint32_t kEventWindow = 1500;  // of the kind-2 rule that is selected
constexpr uint8_t kSelectedEvent = ZORV_REC_EVENT_BASE + ZORV_RULE_LINES;

// Builds an MV frame whose record byte is the rule base plus the kind; the pattern body gets the
// kind in byte 2 and the event window, little-endian, in bytes 4 to 7, so a dataSize of 20000
// gives the large rule with the same header fields.
Bytes Rule(uint32_t ts, uint8_t kind, uint32_t window, size_t dataSize = ZORV_RULE_BLOCK_SIZE) {
  Bytes data = golden::Pattern(dataSize, kind);
  data[2] = kind;
  StoreLE32(data.data() + 4, window);
  return golden::MvFrame(ts, static_cast<uint8_t>(ZORV_REC_RULE_BASE + kind), data);
}

// An event is an MV frame with record byte event base plus kind and a body built from the alarm
// mask.
Bytes Event(uint32_t ts, uint8_t kind, uint32_t mask) {
  return golden::MvFrame(ts, static_cast<uint8_t>(ZORV_REC_EVENT_BASE + kind), golden::EventData(mask));
}

// File k: 3 s of the qcif fixture with audio, its rules, and events of both
// kinds every 7 frames (masks with and without bit 3), two of them at once
// every third time.
std::vector<Bytes> FileFrames(int k) {
  StreamPlan p;
  p.fixture = "qcif";
  p.audio = true;
  // Base times of 400000, 500000 and 600000 ms keep the three files apart on the clock, while list
  // positions run on without those gaps.
  p.baseTime = 400000 + 100000 * static_cast<uint32_t>(k);
  std::vector<Bytes> video = MakeStream(p);
  std::vector<Bytes> out;
  // Only file 0 opens with a regions rule, and every file records the lines rule, so
  // SelectReadBackRule finds a match whichever file it reads first.
  if (k == 0) out.push_back(Rule(p.baseTime, ZORV_RULE_REGIONS, 3000));
  out.push_back(Rule(p.baseTime, ZORV_RULE_LINES, kEventWindow));
  int picture = 0;
  for (const Bytes& f : video) {
    out.push_back(f);
    // Audio frames get no rules or events and are not counted as pictures.
    if (LoadLE16(f.data() + 4) == ZORV_KIND_AUDIO) continue;
    const uint32_t ts = LoadLE32(f.data() + 12);
    // The check comes before the increment, so the large regions rule follows file 1's 31st
    // picture, at that picture's time stamp.
    if (k == 1 && picture == 30) out.push_back(Rule(ts, ZORV_RULE_REGIONS, 4000, 20000));
    if (++picture % 7 != 0) continue;
    // Multiples of seven alternate masks: picture 7 gives (7/7)%2 = 1, so 0x9 (bits 0 and 3);
    // picture 14 gives 0x2 (bit 1).
    const uint32_t mask = (picture / 7) % 2 ? 0x9 : 0x2;
    out.push_back(Event(ts, ZORV_RULE_LINES, mask));
    // At pictures 21, 42 and so on, a second lines event with the same time stamp gives the
    // equal-stamp case that only one delivery may come from.
    if (picture % 3 == 0) out.push_back(Event(ts, ZORV_RULE_LINES, 0x8));
    // A regions event 10 ms later is not the selected kind, so reading with the lines rule must
    // never deliver it.
    out.push_back(Event(ts + 10, ZORV_RULE_REGIONS, 0x1));
  }
  return out;
}

struct RecordedFile {
  std::string path;
  ExpectedFile expected;
  std::vector<ScriptFrame> video;
  // first is the first expected frame of any kind, and duration runs from it to the last video
  // frame; start is the sum of the earlier files' durations.
  uint32_t first = 0, duration = 0, start = 0;  // start: in list positions
};

class ExportsRoundTrip : public ListTest {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorv_exports_rt_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // The suite state is heap-allocated in statics so every test reuses the three recordings, and
    // TearDownTestSuite frees it.
    dir_ = new std::string(tmpl);
    files_ = new std::vector<RecordedFile>();
    uint32_t start = 0;
    for (int k = 0; k < 3; ++k) {
      RecordedFile f;
      f.path = *dir_ + "/part" + std::to_string(k) + ".264";
      const std::vector<Bytes> added = FileFrames(k);
      f.expected = Expect(added, 1);
      Recording rec(1);
      ASSERT_TRUE(rec.Open(f.path));
      ASSERT_TRUE(rec.AddAll(added, f.expected));
      ASSERT_EQ(rec.Close(), ZORV_OK);
      f.video = VideoOnly(f.expected.frames);
      f.first = f.expected.frames.front().timeStamp;
      f.duration = f.video.back().timeStamp - f.first;
      f.start = start;
      // Positions run on without gaps: with durations D0 and D1, the files start at 0, D0 and D0 +
      // D1.
      start += f.duration;
      files_->push_back(f);
    }
  }

  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(*dir_, ec);
    delete files_;
    delete dir_;
  }

  void SetUp() override {
    ListTest::SetUp();
    std::vector<std::string> paths;
    for (const RecordedFile& f : Files()) paths.push_back(f.path);
    // Each test opens the three files in order, and info_ receives the list's totals.
    ASSERT_EQ(OpenList(paths, &info_), ZORV_OK);
  }

  static const std::vector<RecordedFile>& Files() { return *files_; }

  // The index that KeyGroupAtTheEnd returns for the file is where Backward and BackwardKeys begin
  // it.
  int EnteredBackwardsAt(const RecordedFile& f) { return KeyGroupAtTheEnd(f.path, f.video); }

  // The read-back rule frame of kind 2, selected in every file.
  void SelectReadBackRule() {
    uint8_t* frame = nullptr;
    uint32_t size = 0;
    for (int rc = ZORV_Read_GetFirstRule(reader_, &frame, &size); rc == ZORV_OK;
         rc = ZORV_Read_GetNextRule(reader_, &frame, &size)) {
      // Matching both the size and the record byte skips the kind-1 rules, including the
      // 20000-byte one.
      if (size == ZORV_RULE_FRAME_SIZE && frame[24] == ZORV_REC_RULE_BASE + ZORV_RULE_LINES) {
        ASSERT_EQ(ZORV_Read_SetRule(reader_, frame, size), ZORV_OK);
        return;
      }
    }
    // Reached only when the listing ends without a lines rule of the expected size.
    FAIL() << "no rule of kind 2 read back";
  }

  static std::string* dir_;
  static std::vector<RecordedFile>* files_;
  ZORV_FILE_INFO info_{};
};

std::string* ExportsRoundTrip::dir_ = nullptr;
std::vector<RecordedFile>* ExportsRoundTrip::files_ = nullptr;

std::vector<Step> Joined(const std::vector<std::vector<Step>>& parts) {
  std::vector<Step> out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Drops the final step of every part but the last, so only one closing step remains; parts of
    // 5, 4 and 3 steps join into 4 + 3 + 3 = 10.
    out.insert(out.end(), parts[i].begin(), parts[i].end() - (i + 1 < parts.size() ? 1 : 0));
  }
  return out;
}

TEST_F(ExportsRoundTrip, InfoCoversTheList) {
  uint64_t bytes = 0;
  for (const RecordedFile& f : Files()) bytes += std::filesystem::file_size(f.path);
  // The list's duration is the sum of the file durations, and the byte total is the sum of the
  // file sizes.
  EXPECT_EQ(info_.duration, Files()[2].start + Files()[2].duration);
  EXPECT_EQ(info_.firstTimeStamp, Files()[0].first);
  EXPECT_EQ(info_.lastTimeStamp, Files()[2].video.back().timeStamp);
  EXPECT_EQ(info_.totalBytes, bytes);
}

TEST_F(ExportsRoundTrip, ForwardsEveryFrameWithItsListPosition) {
  const std::vector<Step> steps = ReadList();
  ASSERT_EQ(steps, Joined({Forward(Files()[0].expected.frames, false), Forward(Files()[1].expected.frames, false),
                           Forward(Files()[2].expected.frames, false)}));
  size_t i = 0;
  for (const RecordedFile& f : Files()) {
    for (const ScriptFrame& frame : f.expected.frames) {
      // A frame 2000 ms after its file's first time stamp in file 1 must come at Files()[1].start
      // + 2000.
      ASSERT_EQ(steps[i++].ms, frame.timeStamp - f.first + f.start);
    }
  }
}

TEST_F(ExportsRoundTrip, KeyFramesOnlyForwards) {
  ASSERT_EQ(ZORV_Read_SetReadKeyFrame(reader_, 1), ZORV_OK);
  EXPECT_EQ(ReadList(), Joined({Forward(Files()[0].expected.frames, true), Forward(Files()[1].expected.frames, true),
                                Forward(Files()[2].expected.frames, true)}));
}

TEST_F(ExportsRoundTrip, BackwardsFromTheEndThroughEveryFile) {
  std::vector<std::vector<Step>> parts;
  for (int k = 2; k >= 0; --k) parts.push_back(Backward(Files()[k].video, EnteredBackwardsAt(Files()[k])));
  const std::vector<Step> expected = Joined(parts);
  // Backwards from the start of a looping list enters the last file.
  ASSERT_EQ(ZORV_Read_SetLoop(reader_, 1), ZORV_OK);
  ASSERT_EQ(ZORV_Read_SetReadOrder(reader_, 0), ZORV_OK);
  // With looping on, reading does not end by itself, so it is bounded by count, and the closing
  // expected step is left out of both sides.
  const std::vector<Step> steps = ReadList(expected.size() - 1);
  EXPECT_EQ(steps, std::vector<Step>(expected.begin(), expected.end() - 1));
  for (const Step& s : steps) EXPECT_LT(s.ms, info_.duration);
}

TEST_F(ExportsRoundTrip, BackwardsByKeyFramesThroughEveryFile) {
  std::vector<std::vector<Step>> parts;
  // Each file is entered at its last key group, which comes first.
  for (int k = 2; k >= 0; --k) parts.push_back(BackwardKeys(Files()[k].video, EnteredBackwardsAt(Files()[k]) + 1));
  const std::vector<Step> expected = Joined(parts);
  ASSERT_EQ(ZORV_Read_SetLoop(reader_, 1), ZORV_OK);
  ASSERT_EQ(ZORV_Read_SetReadOrder(reader_, 0), ZORV_OK);
  ASSERT_EQ(ZORV_Read_SetReadKeyFrame(reader_, 1), ZORV_OK);
  EXPECT_EQ(ReadList(expected.size() - 1), std::vector<Step>(expected.begin(), expected.end() - 1));
}

TEST_F(ExportsRoundTrip, SetPositionAcrossTheList) {
  // Steps of 370 ms probe positions at many offsets within seconds and across file boundaries.
  for (uint32_t ms = 0; ms < info_.duration; ms += 370) {
    ASSERT_EQ(ZORV_Read_SetPosition(reader_, ms), ZORV_OK) << ms;
    const Step s = ReadNext();
    ASSERT_EQ(s.rc, ZORV_OK) << ms;
    EXPECT_LE(s.ms, ms);
    EXPECT_EQ(Position(), s.ms);
    size_t k = 0;
    while (k + 1 < Files().size() && ms >= Files()[k + 1].start) ++k;
    const RecordedFile& f = Files()[k];
    // Within a file's first second, the seek lands on that file's first expected frame, whatever
    // its kind.
    if (ms - f.start < 1000) {
      EXPECT_EQ(s.frame, ReadBack(f.expected.frames.front())) << ms;  // the first second: the file's start
      continue;
    }
    const int g = IndexOf(f.video, s.frame);
    ASSERT_GE(g, 0) << ms;
    EXPECT_TRUE(f.video[static_cast<size_t>(g)].key) << ms;
    EXPECT_EQ(s.ms, f.video[static_cast<size_t>(g)].timeStamp - f.first + f.start);
    // The key group landed on lies less than two seconds before the target.
    EXPECT_GT(s.ms + 2000, ms);
  }
}

TEST_F(ExportsRoundTrip, RulesAreListedAsRecordedThenAgain) {
  std::vector<Bytes> expected;
  for (const RecordedFile& f : Files()) {
    for (const ExpectedEvent& e : f.expected.events) {
      if (IsRuleRecord(e.frame[24])) expected.push_back(e.frame);
    }
  }
  // File 0 records two rules, file 1 two and file 2 one, so at least five are expected.
  ASSERT_GE(expected.size(), 5u);
  uint8_t* frame = nullptr;
  uint32_t size = 0;
  std::vector<Bytes> listed;
  for (int rc = ZORV_Read_GetFirstRule(reader_, &frame, &size); rc != ZORV_ERR_NO_MORE_RULES;
       rc = ZORV_Read_GetNextRule(reader_, &frame, &size)) {
    ASSERT_EQ(rc, ZORV_OK);
    listed.emplace_back(frame, frame + size);
  }
  // At the end of the listing, the outputs are cleared to null and zero.
  EXPECT_EQ(frame, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(listed, expected);
  // After NO_MORE_RULES, the next call starts over at the first rule.
  ASSERT_EQ(ZORV_Read_GetNextRule(reader_, &frame, &size), ZORV_OK);
  EXPECT_EQ(Bytes(frame, frame + size), expected.front());
  // The 20000-byte rule, header included, comes back whole.
  const bool large = std::any_of(listed.begin(), listed.end(), [](const Bytes& r) { return r.size() > 20000; });
  EXPECT_TRUE(large);
}

// What reading the list forwards from `from` (a list position at a key
// group) must deliver of the selected rule's events: each, but one of equal
// time stamps, once before the first video frame of its file within its
// window.
std::vector<Delivered> ExpectedDeliveries(const std::vector<RecordedFile>& files, uint32_t from) {
  std::vector<Delivered> out;
  for (const RecordedFile& f : files) {
    // Files that end before from contribute nothing.
    if (f.start + f.duration < from) continue;
    bool delivered = false;
    uint32_t last = 0;
    for (const ExpectedEvent& e : f.expected.events) {
      if (e.frame[24] != kSelectedEvent) continue;
      const uint32_t ts = LoadLE32(e.frame.data() + 12);
      for (const ScriptFrame& v : f.video) {
        // Skips video frames before from or before the event; the first remaining frame decides
        // the event, because the loop breaks on it.
        if (v.timeStamp - f.first + f.start < from || v.timeStamp < ts) continue;
        // Example: an event at 2000 ms with a window of 1500 and the next video frame at 2040 is
        // delivered at 2040; one at 3600 would drop it, and a second event at a just-delivered
        // stamp is dropped.
        if (v.timeStamp <= ts + kEventWindow && !(delivered && ts == last)) {
          out.push_back({ts - f.first + f.start, v.timeStamp - f.first + f.start});
          delivered = true;
          last = ts;
        }
        break;
      }
    }
  }
  return out;
}

// The events among the steps, each checked to be a frame as recorded.
std::vector<Delivered> Deliveries(const std::vector<Step>& steps, const std::vector<RecordedFile>& files) {
  for (const Step& s : steps) {
    // Frames that are not MV are skipped, and each MV step must be the selected event, since rule
    // frames and regions events are never delivered.
    if (s.frame.size() < ZORV_FRAME_HEADER_SIZE || LoadLE16(s.frame.data() + 4) != ZORV_KIND_MV) continue;
    EXPECT_EQ(s.frame[24], kSelectedEvent);
    bool found = false;
    for (const RecordedFile& f : files) {
      // Compares against the events of every file, byte for byte.
      for (const ExpectedEvent& e : f.expected.events) found = found || e.frame == s.frame;
    }
    EXPECT_TRUE(found) << "an event frame not recorded, at " << s.ms;
  }
  return DeliveriesOf(steps);
}

TEST_F(ExportsRoundTrip, EventsOfAReadBackRuleComeOnceBeforeTheirFirstVideoFrame) {
  SelectReadBackRule();
  const std::vector<Delivered> expected = ExpectedDeliveries(Files(), 0);
  ASSERT_GT(expected.size(), 10u);
  const std::vector<Step> steps = ReadList();
  EXPECT_EQ(steps.back().rc, ZORV_ERR_END);
  EXPECT_EQ(Deliveries(steps, Files()), expected);

  // After SetPosition, from the key group it lands on (probed without a rule).
  const uint32_t at = Files()[1].start + 1700;
  // With no rule selected, the probe read delivers no events, and the landing position is taken
  // clean; the seek is repeated after selecting the rule.
  ASSERT_EQ(ZORV_Read_SetRule(reader_, nullptr, 0), ZORV_OK);
  ASSERT_EQ(ZORV_Read_SetPosition(reader_, at), ZORV_OK);
  const Step landed = ReadNext();
  ASSERT_EQ(landed.rc, ZORV_OK);
  SelectReadBackRule();
  ASSERT_EQ(ZORV_Read_SetPosition(reader_, at), ZORV_OK);
  EXPECT_EQ(Deliveries(ReadList(), Files()), ExpectedDeliveries(Files(), landed.ms));
}

std::vector<ZORV_TIME_SEG> ExpectedTimeLine(const std::vector<RecordedFile>& files, int32_t area) {
  std::vector<ZORV_TIME_SEG> out;
  for (const RecordedFile& f : files) {
    bool open = false;
    for (const ExpectedEvent& e : f.expected.events) {
      // Area -1 keeps every selected event; otherwise bit area % 32 of the value must be set, so
      // area 35 tests bit 3, like area 3.
      if (e.frame[24] != kSelectedEvent || (area >= 0 && (e.value & (1u << (area % 32))) == 0)) continue;
      const uint32_t t = LoadLE32(e.frame.data() + 12) - f.first + f.start;
      // Overlapping windows merge: events at 0 and 1000 with a window of 1500 give one segment
      // from 0 to 2500; the comparison is strict, and open resets per file, so segments never
      // merge across files.
      if (open && t < out.back().end) {
        out.back().end = t + kEventWindow;
      } else {
        out.push_back({t, t + kEventWindow});
        open = true;
      }
    }
  }
  return out;
}

std::vector<ZORV_TIME_SEG> TimeLineOf(void* reader) {
  ZORV_TIME_SEG* segments = nullptr;
  uint32_t bytes = 0;
  EXPECT_EQ(ZORV_Read_GetTimeLine(reader, &segments, &bytes), ZORV_OK);
  // The reader reports a byte count, which must be a whole number of segments.
  EXPECT_EQ(bytes % sizeof(ZORV_TIME_SEG), 0u);
  // Zero bytes yields an empty vector without touching the pointer.
  return bytes == 0 ? std::vector<ZORV_TIME_SEG>{}
                    : std::vector<ZORV_TIME_SEG>(segments, segments + bytes / sizeof(ZORV_TIME_SEG));
}

TEST_F(ExportsRoundTrip, TimeLineInListPositionsFilteredByArea) {
  ZORV_TIME_SEG* segments = nullptr;
  // Preset to a nonzero value to see the failing call set it to zero.
  uint32_t bytes = 7;
  EXPECT_EQ(ZORV_Read_GetTimeLine(reader_, &segments, &bytes), ZORV_ERR_NO_RULE);
  EXPECT_EQ(bytes, 0u);
  SelectReadBackRule();
  const std::vector<ZORV_TIME_SEG> all = TimeLineOf(reader_);
  EXPECT_EQ(all, ExpectedTimeLine(Files(), -1));
  // Each file's intervals count from the start of the list.
  EXPECT_GE(all.back().start, Files()[2].start);
  // Area 3 keeps the 0x9 and 0x8 events, and area 1 the 0x2 ones; each filter drops some events,
  // so no filtered line equals the unfiltered one.
  for (int32_t area : {3, 35, 1}) {
    const ZORV_FAST_SEARCH filter{area, 0, 0};
    ASSERT_EQ(ZORV_Read_SetFastSearch(reader_, 1, &filter, 0), ZORV_OK);
    const std::vector<ZORV_TIME_SEG> filtered = TimeLineOf(reader_);
    EXPECT_EQ(filtered, ExpectedTimeLine(Files(), area)) << area;
    EXPECT_NE(filtered, all) << area;
  }
}

// The plan holds no rules or events, so the file stores none.
TEST_F(ExportsRoundTrip, AFileWithoutEventsHasAnEmptyTimeLine) {
  StreamPlan p;
  p.fixture = "qcif";
  p.seconds = 1;
  const std::vector<Bytes> added = MakeStream(p);
  const std::string path = PathOf("plain.264");
  {
    Recording rec(1);
    ASSERT_TRUE(rec.Open(path));
    ASSERT_TRUE(rec.AddAll(added, Expect(added, 1)));
    ASSERT_EQ(rec.Close(), ZORV_OK);
  }
  ASSERT_EQ(OpenList({path}), ZORV_OK);
  ZORV_TIME_SEG* segments = nullptr;
  uint32_t bytes = 7;
  EXPECT_EQ(ZORV_Read_GetTimeLine(reader_, &segments, &bytes), ZORV_ERR_NO_RULE);
  const Bytes rule = Rule(0, ZORV_RULE_LINES, kEventWindow);
  // A rule built here, not read back, still makes the time line available: zero bytes, since the
  // file has no events.
  ASSERT_EQ(ZORV_Read_SetRule(reader_, rule.data(), static_cast<uint32_t>(rule.size())), ZORV_OK);
  ASSERT_EQ(ZORV_Read_GetTimeLine(reader_, &segments, &bytes), ZORV_OK);
  EXPECT_EQ(bytes, 0u);
  uint8_t* frame = nullptr;
  // The rule listing comes from the file, which holds none, whatever rule is selected.
  EXPECT_EQ(ZORV_Read_GetFirstRule(reader_, &frame, &bytes), ZORV_ERR_NO_MORE_RULES);
}

}  // namespace
}  // namespace zorv::test
