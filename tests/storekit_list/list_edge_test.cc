// A list of stream files read as one stream through the reader exports: the
// edge cases of a list in one table, then the exports' own failures.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "storekit_list/support/list_fixture.h"

namespace zorv::test {
namespace {

// First time stamps of the two ten-second files; each file's positions are measured from its own
// base, so the gap between the bases never counts in the list's duration.
constexpr uint32_t kBaseA = 1000000, kBaseB = 5000000;

// Span from the first to the last video time stamp; needs at least one video frame, and the list's
// duration is expected to be the sum of these spans.
uint32_t DurationOf(const ListFile& f) { return f.video.back().timeStamp - f.video.front().timeStamp; }

// Appends b to a copy of a.
std::vector<Step> Then(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Drops the last step; used to cut the -1189 step a file ends with when the list goes on into the
// next file.
std::vector<Step> WithoutLast(std::vector<Step> s) {
  s.pop_back();
  return s;
}

// Every frame forwards, ending with -1189 (drop it to go on into another file).
std::vector<Step> AllOf(const ListFile& f) { return Forward(f.script, false); }

// Fixture of the table cases: two files, the info of their list, and helpers the case lambdas call
// through the reference they get.
class ListEdges : public ListTest {
 public:
  // An ASSERT failing here returns only from this helper; the case lambda still goes on after a
  // failed open.
  void TwoFiles() {
    a_ = TenSeconds("a.264", kBaseA);
    b_ = TenSeconds("b.264", kBaseB);
    ASSERT_EQ(OpenList({a_.path, b_.path}, &info_), ZORV_OK);
  }

  // A file of rule and event frames only: no block, nothing to read.
  std::string MvOnly(const std::string& name) {
    // Two frames without any block, a tenth apart at the first base; the file's maker closes it
    // normally.
    StreamFileMaker maker;
    maker.AddFrame(MvFrame(0x51, kBaseA, Bytes(2056, 1)));
    maker.AddFrame(MvFrame(0x61, kBaseA + 10, Bytes(8, 1)));
    return Write(name, maker.Finish());
  }

  // Index in f.video where the last key group starts; reading backwards into a file begins there.
  int LastKeyGroup(const ListFile& f) { return KeyGroupAtTheEnd(f.path, f.video); }

  ListFile a_, b_;
  ZORV_FILE_INFO info_{};
};

// One named edge case; the name gives the gtest test name and how the parameter prints.
struct ListCase {
  const char* name;
  std::function<void(ListEdges&)> check;
};

// gtest prints a case parameter through this, so failures name the case.
inline std::ostream& operator<<(std::ostream& os, const ListCase& c) { return os << c.name; }

const ListCase kListCases[] = {
    {"OnlyTheSecondPathExists",
     [](ListEdges& t) {
       // Only b is written, so the missing first path is skipped and the info and reading are b's
       // alone.
       t.b_ = t.TenSeconds("b.264", kBaseB);
       ZORV_FILE_INFO info{};
       ASSERT_EQ(t.OpenList({t.PathOf("missing.264"), t.b_.path}, &info), ZORV_OK);
       EXPECT_EQ(info.duration, DurationOf(t.b_));
       EXPECT_EQ(info.firstTimeStamp, kBaseB);
       EXPECT_EQ(info.totalBytes, t.b_.size);
       EXPECT_EQ(t.ReadList(), AllOf(t.b_));
     }},
    {"TwoTenSecondFilesPlayAsOne",
     [](ListEdges& t) {
       t.TwoFiles();
       const uint32_t da = DurationOf(t.a_);
       EXPECT_EQ(t.info_.duration, da + DurationOf(t.b_));
       EXPECT_EQ(t.info_.firstTimeStamp, kBaseA);
       EXPECT_EQ(t.info_.lastTimeStamp, t.b_.video.back().timeStamp);
       EXPECT_EQ(t.info_.totalBytes, t.a_.size + t.b_.size);
       const std::vector<Step> steps = t.ReadList();
       // The first file's steps without its end step, then all of the second's: the list reads on
       // across the boundary with nothing between.
       ASSERT_EQ(steps, Then(WithoutLast(AllOf(t.a_)), AllOf(t.b_)));
       // Positions run on across the list: the second file starts at 9960 ms.
       for (size_t i = 0; i + 1 < steps.size(); ++i) {
         const bool inA = i < t.a_.script.size();
         const ScriptFrame& f = inA ? t.a_.script[i] : t.b_.script[i - t.a_.script.size()];
         // Worked number: a frame of b at kBaseB + 40 reads at 40 + da; frames of a read at their
         // offset from kBaseA. The loop stops before the last step, the end step, whose ms is not
         // checked.
         ASSERT_EQ(steps[i].ms, f.timeStamp - (inA ? kBaseA : kBaseB) + (inA ? 0 : da)) << i;
       }
       // The first step of b lands exactly on a's duration.
       EXPECT_EQ(steps[t.a_.script.size()].ms, da);
       // 15000 ms lies 5040 ms into the second file: its key group at or before.
       ASSERT_EQ(ZORV_Read_SetPosition(t.reader_, 15000), ZORV_OK);
       const Step s = t.ReadNext();
       ASSERT_EQ(s.rc, ZORV_OK);
       const int g = IndexOf(t.b_.video, s.frame);
       ASSERT_GE(g, 0);
       EXPECT_TRUE(t.b_.video[static_cast<size_t>(g)].key);
       EXPECT_EQ(s.ms, t.b_.video[static_cast<size_t>(g)].timeStamp - kBaseB + da);
       // The found key frame is at or before 15000 and less than 1000 ms earlier, so the check
       // expects key groups under a second apart.
       EXPECT_LE(s.ms, 15000u);
       EXPECT_GT(s.ms + 1000, 15000u);
       EXPECT_EQ(t.Position(), s.ms);
     }},
    {"SetPositionAtAndPastTheEnd",
     [](ListEdges& t) {
       t.TwoFiles();
       const uint32_t d = t.info_.duration;
       // A position equal to the duration is accepted as an argument but finds no frame, while one
       // past it is a bad argument; Seek's fractions mirror this: 1.0 is not found, above 1, below
       // 0 and NaN are invalid.
       EXPECT_EQ(ZORV_Read_SetPosition(t.reader_, d), ZORV_ERR_NOT_FOUND);
       EXPECT_EQ(ZORV_Read_SetPosition(t.reader_, d + 1), ZORV_ERR_INVALID_ARG);
       EXPECT_EQ(ZORV_Read_Seek(t.reader_, 1.0f), ZORV_ERR_NOT_FOUND);
       EXPECT_EQ(ZORV_Read_Seek(t.reader_, 1.5f), ZORV_ERR_INVALID_ARG);
       EXPECT_EQ(ZORV_Read_Seek(t.reader_, -0.1f), ZORV_ERR_INVALID_ARG);
       EXPECT_EQ(ZORV_Read_Seek(t.reader_, std::nanf("")), ZORV_ERR_INVALID_ARG);
       // One millisecond before the end still finds a frame.
       EXPECT_EQ(ZORV_Read_SetPosition(t.reader_, d - 1), ZORV_OK);
       ASSERT_EQ(ZORV_Read_Seek(t.reader_, 0.5f), ZORV_OK);
       const Step s = t.ReadNext();
       ASSERT_EQ(s.rc, ZORV_OK);
       // Seek(0.5) lands on a frame at or before half the duration and within a second of it.
       EXPECT_LE(s.ms, d / 2);
       EXPECT_GT(s.ms + 1000, d / 2);
     }},
    {"LoopingForwardsGoesOnFromTheStartOfTheFirstFile",
     [](ListEdges& t) {
       t.TwoFiles();
       ASSERT_EQ(ZORV_Read_SetLoop(t.reader_, 1), ZORV_OK);
       // Starting 300 ms before the end, reads go on until the position drops; that drop must come
       // from b's last frame to a's first at 0, and 200 reads bound the search.
       ASSERT_EQ(ZORV_Read_SetPosition(t.reader_, t.info_.duration - 300), ZORV_OK);
       Step last = t.ReadNext();
       for (int i = 0; i < 200; ++i) {
         const Step s = t.ReadNext();
         ASSERT_EQ(s.rc, ZORV_OK);
         if (s.ms < last.ms) {
           EXPECT_EQ(last.frame, ReadBack(t.b_.script.back()));
           EXPECT_EQ(s.frame, ReadBack(t.a_.script.front()));
           EXPECT_EQ(s.ms, 0u);
           return;
         }
         last = s;
       }
       ADD_FAILURE() << "reading did not loop";
     }},
    {"LoopingBackwardsGoesOnFromTheLastKeyGroupOfTheLastFile",
     [](ListEdges& t) {
       t.TwoFiles();
       ASSERT_EQ(ZORV_Read_SetReadOrder(t.reader_, 0), ZORV_OK);
       // Backwards from the start without looping gives ZORV_ERR_START and leaves the position at
       // 0.
       EXPECT_EQ(t.ReadNext().rc, ZORV_ERR_START);  // at the start of the list
       EXPECT_EQ(t.Position(), 0u);
       ASSERT_EQ(ZORV_Read_SetLoop(t.reader_, 1), ZORV_OK);
       // With looping, reading backwards from the start wraps to the end: b from its last key
       // group without its final step, then a likewise, then b's first step again, showing the
       // wrap happens each time round.
       const std::vector<Step> b = WithoutLast(Backward(t.b_.video, t.LastKeyGroup(t.b_)));
       const std::vector<Step> a = WithoutLast(Backward(t.a_.video, t.LastKeyGroup(t.a_)));
       EXPECT_EQ(t.ReadList(b.size() + a.size() + 1), Then(Then(b, a), {b.front()}));
     }},
    {"BackwardsIntoTheFileBeforeEntersItsLastKeyGroup",
     [](ListEdges& t) {
       t.TwoFiles();
       // The first entry of the second file, then one step back.
       ASSERT_EQ(ZORV_Read_SetPosition(t.reader_, DurationOf(t.a_)), ZORV_OK);
       ASSERT_EQ(ZORV_Read_SetReadOrder(t.reader_, 0), ZORV_OK);
       const std::vector<Step> steps = t.ReadList();
       // Without looping the read goes on into a's last key group and runs back to the start of
       // the list, its end step included.
       EXPECT_EQ(steps, Backward(t.a_.video, t.LastKeyGroup(t.a_)));
       EXPECT_LT(steps.front().ms, DurationOf(t.a_));
     }},
    {"BackwardsByKeyFramesEachFileIsEnteredAtItsLastKeyGroup",
     [](ListEdges& t) {
       const ListFile a = t.TenSeconds("a.264", kBaseA), b = t.TenSeconds("b.264", kBaseB);
       // A third file whose base lies 100000 after b's, so the three spans stay apart.
       const ListFile c = t.TenSeconds("c.264", kBaseB + 100000);
       ASSERT_EQ(t.OpenList({a.path, b.path, c.path}), ZORV_OK);
       ASSERT_EQ(ZORV_Read_SetReadOrder(t.reader_, 0), ZORV_OK);
       ASSERT_EQ(ZORV_Read_SetReadKeyFrame(t.reader_, 1), ZORV_OK);
       ASSERT_EQ(ZORV_Read_SetLoop(t.reader_, 1), ZORV_OK);
       // From the start of the list round to the end of the last file: every
       // key frame of every file, the last one of each first.
       const auto keys = [](const ListFile& f) {
         // Every key frame of a file read backwards from its end, without the step that ends the
         // file.
         return WithoutLast(BackwardKeys(f.video, static_cast<int>(f.video.size())));
       };
       const std::vector<Step> all = Then(Then(keys(c), keys(b)), keys(a));
       // One read more than the whole round shows the wrap repeats with c's last key frame.
       EXPECT_EQ(t.ReadList(all.size() + 1), Then(all, {all.front()}));
     }},
    {"AFileWithoutAnEventIndexHoldsNoRulesAndNoEvents",
     [](ListEdges& t) {
       ScriptOptions o;
       o.baseTime = kBaseA;
       // A rule frame and an event every ten frames, which give the file a rule and a time line.
       o.ruleFrame = true;
       o.eventEveryFrames = 10;
       const ListFile rules = t.StreamFile("rules.264", o);
       // A recording that died before its first rule: no tail, no 'w' chunk.
       ScriptOptions plain;
       plain.baseTime = kBaseB;
       StreamFileMaker cut;
       // The same kind of frames with no rule, left unclosed so the file has no tail and no event
       // index.
       for (const ScriptFrame& f : MakeScript(plain)) cut.AddFrame(f.bytes);
       const std::string died = t.Write("died.264", cut.Unclosed());
       // The rule and time line of the file with rules alone.
       ZORV_FILE_INFO alone{};
       // The reference: rule and time line of the rules file opened alone.
       ASSERT_EQ(t.OpenList({rules.path}, &alone), ZORV_OK);
       uint8_t* frame = nullptr;
       uint32_t size = 0;
       ASSERT_EQ(ZORV_Read_GetFirstRule(t.reader_, &frame, &size), ZORV_OK);
       const Bytes rule(frame, frame + size);
       ASSERT_EQ(ZORV_Read_SetRule(t.reader_, rule.data(), size), ZORV_OK);
       ZORV_TIME_SEG* segments = nullptr;
       uint32_t bytes = 0;
       ASSERT_EQ(ZORV_Read_GetTimeLine(t.reader_, &segments, &bytes), ZORV_OK);
       ASSERT_GT(bytes, 0u);
       // The time line's size comes in bytes; dividing by the segment size gives the count.
       const std::vector<ZORV_TIME_SEG> line(segments, segments + bytes / sizeof(ZORV_TIME_SEG));
       // In either order the list has exactly the one rule and the same segments; the cut file
       // adds none.
       for (const bool diedFirst : {false, true}) {
         SCOPED_TRACE(diedFirst ? "the cut file first" : "the cut file last");
         ZORV_FILE_INFO info{};
         ASSERT_EQ(t.OpenList(diedFirst ? std::vector{died, rules.path} : std::vector{rules.path, died}, &info),
                   ZORV_OK);
         ASSERT_EQ(ZORV_Read_GetFirstRule(t.reader_, &frame, &size), ZORV_OK);
         EXPECT_EQ(Bytes(frame, frame + size), rule);
         EXPECT_EQ(ZORV_Read_GetNextRule(t.reader_, &frame, &size), ZORV_ERR_NO_MORE_RULES);
         ASSERT_EQ(ZORV_Read_SetRule(t.reader_, rule.data(), static_cast<uint32_t>(rule.size())), ZORV_OK);
         ASSERT_EQ(ZORV_Read_GetTimeLine(t.reader_, &segments, &bytes), ZORV_OK);
         ASSERT_EQ(bytes, line.size() * sizeof(ZORV_TIME_SEG));
         // Cut file first moves every segment by its share of the list, taken as the list's
         // duration minus the rules file's; e.g. 9960 ms in the list against 4980 alone gives
         // 4980.
         const uint32_t shift = diedFirst ? info.duration - alone.duration : 0;
         for (size_t i = 0; i < line.size(); ++i) {
           EXPECT_EQ(segments[i].start, line[i].start + shift) << i;
           EXPECT_EQ(segments[i].end, line[i].end + shift) << i;
         }
       }
     }},
    {"BackToAFileAfterAnotherReadsItsOwnBlock",
     [](ListEdges& t) {
       // The files share one block buffer: each position within the first
       // second seats block 0 of its own file.
       t.TwoFiles();
       const uint32_t da = DurationOf(t.a_);
       // Two rounds, so that a is read again after b has taken the shared buffer.
       for (int round = 0; round < 2; ++round) {
         for (const auto& [ms, f] : {std::pair{100u, &t.a_}, std::pair{da + 100, &t.b_}}) {
           ASSERT_EQ(ZORV_Read_SetPosition(t.reader_, ms), ZORV_OK);
           for (size_t i = 0; i < 5; ++i) {
             EXPECT_EQ(t.ReadNext().frame, ReadBack(f->script[i])) << ms << " frame " << i;
           }
         }
       }
     }},
    {"AListWithoutFramesEndsAfterOnePass",
     [](ListEdges& t) {
       // A list whose files have no block ends at the first read whether looping is on or off,
       // instead of looping forever.
       ASSERT_EQ(t.OpenList({t.MvOnly("m1.264"), t.MvOnly("m2.264")}), ZORV_OK);
       ASSERT_EQ(ZORV_Read_SetLoop(t.reader_, 1), ZORV_OK);
       EXPECT_EQ(t.ReadNext().rc, ZORV_ERR_END);
       ASSERT_EQ(ZORV_Read_SetLoop(t.reader_, 0), ZORV_OK);
       EXPECT_EQ(t.ReadNext().rc, ZORV_ERR_END);
     }},
    {"APictureCountsInTheSizeOnly",
     [](ListEdges& t) {
       t.a_ = t.TenSeconds("a.264", kBaseA);
       // Noise bytes: only the .bmp and .JPG extensions make these files pictures; their content
       // is never parsed as a picture.
       const Bytes picture = NoiseBytes(5, 5000);
       const std::string bmp = t.Write("still.bmp", picture);
       ZORV_FILE_INFO info{};
       ASSERT_EQ(t.OpenList({t.a_.path, bmp, t.Write("still.JPG", picture)}, &info), ZORV_OK);
       EXPECT_EQ(info.totalBytes, t.a_.size + 2 * picture.size());
       EXPECT_EQ(info.duration, DurationOf(t.a_));
       // Pictures add to the bytes but not to the duration, and reading stops at the first picture
       // with ZORV_ERR_NOT_OPEN instead of going on.
       EXPECT_EQ(t.ReadList(), Then(WithoutLast(AllOf(t.a_)), {{ZORV_ERR_NOT_OPEN, {}, 0}}));
       // A list of a picture alone opens; its bytes are read raw.
       ASSERT_EQ(t.OpenList({bmp}), ZORV_OK);
       EXPECT_EQ(t.ReadNext().rc, ZORV_ERR_NOT_OPEN);
       // Ten bytes more than the picture, so n shows the raw read stops at the file's end.
       Bytes got(picture.size() + 10);
       uint32_t n = 0;
       ASSERT_EQ(ZORV_Read_BlockSeek(t.reader_, 0), ZORV_OK);
       ASSERT_EQ(ZORV_Read_ReadBlock(t.reader_, got.data(), static_cast<uint32_t>(got.size()), &n), ZORV_OK);
       got.resize(n);
       EXPECT_EQ(got, picture);
     }},
    {"AMixedCaseExtensionIsAStreamFile",
     [](ListEdges& t) {
       // Unlike still.JPG above, a.Jpg is read as a stream file and gives its frames.
       t.a_ = t.TenSeconds("a.Jpg", kBaseA);
       ASSERT_EQ(t.OpenList({t.a_.path}), ZORV_OK);
       EXPECT_EQ(t.ReadList(), AllOf(t.a_));
     }},
    {"AfterTheEndThePositionIsZeroUntilLoopingGoesOn",
     [](ListEdges& t) {
       t.a_ = t.TenSeconds("a.264", kBaseA);
       ASSERT_EQ(t.OpenList({t.a_.path}), ZORV_OK);
       EXPECT_EQ(t.ReadList(), AllOf(t.a_));
       // After the end step the position reads 0 and a further read gives ZORV_ERR_END; turning
       // looping on then goes on from the first frame at 0.
       EXPECT_EQ(t.Position(), 0u);
       EXPECT_EQ(t.ReadNext().rc, ZORV_ERR_END);
       ASSERT_EQ(ZORV_Read_SetLoop(t.reader_, 1), ZORV_OK);
       const Step s = t.ReadNext();
       ASSERT_EQ(s.rc, ZORV_OK);
       EXPECT_EQ(s.frame, ReadBack(t.a_.script.front()));
       EXPECT_EQ(s.ms, 0u);
     }},
    {"RawReadingStaysInOneFile",
     [](ListEdges& t) {
       t.TwoFiles();
       const Bytes a = ReadWholeFile(t.a_.path), b = ReadWholeFile(t.b_.path);
       Bytes got(100);
       uint32_t n = 7;
       // Ten bytes before a's end, a read of 100 gets only those ten and the next gets none: a raw
       // read never runs into b.
       ASSERT_EQ(ZORV_Read_BlockSeek(t.reader_, static_cast<uint32_t>(a.size() - 10)), ZORV_OK);
       ASSERT_EQ(ZORV_Read_ReadBlock(t.reader_, got.data(), 100, &n), ZORV_OK);
       ASSERT_EQ(n, 10u);
       EXPECT_TRUE(std::equal(got.begin(), got.begin() + 10, a.end() - 10));
       ASSERT_EQ(ZORV_Read_ReadBlock(t.reader_, got.data(), 100, &n), ZORV_OK);
       EXPECT_EQ(n, 0u);
       // Offsets go on across the list: a's size is b's first byte, and the total size is past the
       // end.
       ASSERT_EQ(ZORV_Read_BlockSeek(t.reader_, static_cast<uint32_t>(a.size())), ZORV_OK);
       ASSERT_EQ(ZORV_Read_ReadBlock(t.reader_, got.data(), 16, &n), ZORV_OK);
       ASSERT_EQ(n, 16u);
       EXPECT_TRUE(std::equal(got.begin(), got.begin() + 16, b.begin()));
       EXPECT_EQ(ZORV_Read_BlockSeek(t.reader_, static_cast<uint32_t>(a.size() + b.size())), ZORV_ERR_NOT_FOUND);
     }},
    {"NothingOpen",
     [](ListEdges& t) {
       EXPECT_EQ(t.ReadNext().rc, ZORV_ERR_NOT_OPEN);
       uint8_t byte = 0;
       // n starts non-zero to show a failing read sets it to 0.
       uint32_t n = 7;
       EXPECT_EQ(ZORV_Read_ReadBlock(t.reader_, &byte, 1, &n), ZORV_ERR_NOT_OPEN);
       EXPECT_EQ(n, 0u);
       EXPECT_EQ(ZORV_Read_BlockSeek(t.reader_, 0), ZORV_ERR_NOT_FOUND);
       EXPECT_EQ(ZORV_Read_SetPosition(t.reader_, 0), ZORV_ERR_NOT_FOUND);
       // frame starts non-null to show GetFirstRule clears it when there is no rule.
       uint8_t* frame = &byte;
       EXPECT_EQ(ZORV_Read_GetFirstRule(t.reader_, &frame, &n), ZORV_ERR_NO_MORE_RULES);
       EXPECT_EQ(frame, nullptr);
       ZORV_TIME_SEG* segments = nullptr;
       EXPECT_EQ(ZORV_Read_GetTimeLine(t.reader_, &segments, &n), ZORV_OK);
       EXPECT_EQ(n, 0u);
       // A list whose paths all fail to open gives ZORV_ERR_NOT_OPEN; a null path array or a zero
       // count is a bad argument.
       const char* none[] = {"nowhere.264", "x.b"};
       EXPECT_EQ(ZORV_Read_OpenFile(t.reader_, none, 2, nullptr), ZORV_ERR_NOT_OPEN);
       EXPECT_EQ(ZORV_Read_OpenFile(t.reader_, nullptr, 1, nullptr), ZORV_ERR_INVALID_ARG);
       EXPECT_EQ(ZORV_Read_OpenFile(t.reader_, none, 0, nullptr), ZORV_ERR_INVALID_ARG);
       // The info starts non-zero; GetFileInfo with nothing open is expected to zero these fields,
       // checked through their sum.
       ZORV_FILE_INFO info{1, 2, 3, 4, 5};
       EXPECT_EQ(ZORV_Read_GetFileInfo(t.reader_, &info), ZORV_OK);
       EXPECT_EQ(info.duration + info.firstTimeStamp + info.totalBytes + info.longestPRun, 0u);
       EXPECT_EQ(ZORV_Read_GetFileInfo(t.reader_, nullptr), ZORV_ERR_INVALID_ARG);
     }},
    {"CloseFileForgetsTheListAndItsSettings",
     [](ListEdges& t) {
       t.TwoFiles();
       ASSERT_EQ(ZORV_Read_SetReadOrder(t.reader_, 0), ZORV_OK);
       ASSERT_EQ(ZORV_Read_SetLoop(t.reader_, 1), ZORV_OK);
       ASSERT_EQ(ZORV_Read_CloseFile(t.reader_), ZORV_OK);
       EXPECT_EQ(t.ReadNext().rc, ZORV_ERR_NOT_OPEN);
       // Open again: forwards, no loop.
       ASSERT_EQ(t.OpenList({t.a_.path}), ZORV_OK);
       EXPECT_EQ(t.ReadList(), AllOf(t.a_));
     }},
};

class ListEdgeCases : public ListEdges, public ::testing::WithParamInterface<ListCase> {};

// Each table case runs its lambda on this fixture.
TEST_P(ListEdgeCases, Holds) { GetParam().check(*this); }

INSTANTIATE_TEST_SUITE_P(List, ListEdgeCases, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every export in the array gives ZORV_ERR_GENERAL for a null reader, the slot number naming the
// failing one; releasing a null reader alone succeeds.
TEST(ReaderExports, ANullReaderGivesMinusOne) {
  uint8_t* frame = nullptr;
  uint32_t u = 0;
  ZORV_FILE_INFO info{};
  ZORV_TIME_SEG* segments = nullptr;
  const ZORV_FAST_SEARCH filter{-1, -1, -1};
  const char* paths[] = {"a.264"};
  const int results[] = {
      ZORV_Read_OpenFile(nullptr, paths, 1, &info),  ZORV_Read_CloseFile(nullptr),
      ZORV_Read_GetFileInfo(nullptr, &info),         ZORV_Read_GetPosition(nullptr, &u),
      ZORV_Read_SetPosition(nullptr, 0),             ZORV_Read_Seek(nullptr, 0.5f),
      ZORV_Read_SetLoop(nullptr, 1),                 ZORV_Read_SetReadOrder(nullptr, 1),
      ZORV_Read_SetReadKeyFrame(nullptr, 1),         ZORV_Read_GetNextFrame(nullptr, &frame, &u, &u),
      ZORV_Read_BlockSeek(nullptr, 0),               ZORV_Read_ReadBlock(nullptr, frame, 0, &u),
      ZORV_Read_GetFirstRule(nullptr, &frame, &u),   ZORV_Read_GetNextRule(nullptr, &frame, &u),
      ZORV_Read_SetRule(nullptr, frame, 0),          ZORV_Read_SetFastSearch(nullptr, 1, &filter, 0),
      ZORV_Read_GetTimeLine(nullptr, &segments, &u),
  };
  for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], ZORV_ERR_GENERAL) << "slot " << i;
  EXPECT_EQ(ZORV_Read_ReleaseReader(nullptr), ZORV_OK);
  EXPECT_EQ(ZORV_File_GetSdkVersion(), 0);
}

TEST(ReaderExports, KindZeroIsAListAndAnyOtherARecorderDisk) {
  // Kinds 1 and 0xFF make recorder-disk readers; each only needs to be made and released here.
  for (uint8_t kind : {uint8_t{1}, uint8_t{0xFF}}) {  // recorder-disk readers (tests/recdisk)
    void* disk = nullptr;
    ASSERT_EQ(ZORV_Read_InitReader(&disk, kind), ZORV_OK);
    EXPECT_NE(disk, nullptr);
    EXPECT_EQ(ZORV_Read_ReleaseReader(disk), ZORV_OK);
  }
  void* reader = &reader;
  // A null place for the reader is refused.
  EXPECT_EQ(ZORV_Read_InitReader(nullptr, 0), ZORV_ERR_GENERAL);
  ASSERT_EQ(ZORV_Read_InitReader(&reader, 0), ZORV_OK);
  EXPECT_NE(reader, nullptr);
  uint8_t* frame = nullptr;
  uint32_t size = 0;
  const ZORV_FAST_SEARCH filter{3, 0, 0};
  // SetFastSearch refuses a null filter; a fresh list reader has no rules to give.
  EXPECT_EQ(ZORV_Read_SetFastSearch(reader, 1, nullptr, 0), ZORV_ERR_GENERAL);
  EXPECT_EQ(ZORV_Read_SetFastSearch(reader, 1, &filter, 0), ZORV_OK);
  EXPECT_EQ(ZORV_Read_GetNextRule(reader, &frame, &size), ZORV_ERR_NO_MORE_RULES);
  EXPECT_EQ(ZORV_Read_ReleaseReader(reader), ZORV_OK);
}

}  // namespace
}  // namespace zorv::test
