// Reading in runs (ZORV_ReadFile::ReadRun, the entry the player's pumps use):
// a run hands on exactly what the same calls of GetNextFrame would give, frame,
// result and position, and stops where its taker says, the next read going on
// from there.
#include <gtest/gtest.h>

#include <functional>

#include "SDK/storekit/reader/read_file.h"
#include "storekit_list/support/list_fixture.h"

namespace zorv::test {
namespace {

// Notes every read of a run and ends the run after `length` reads or at the
// first read without a frame.
class RunNotes final : public reader::FrameRun {
 public:
  // steps points at the caller's vector, which must outlive the run.
  RunNotes(std::vector<Step>* steps, size_t length) : steps_(steps), length_(length) {}
  // Returns true to ask for another read: false at the first read without a frame or once length
  // reads came; e.g. with length 3 the returns are true, true, false.
  bool Take(int result, uint8_t* frame, uint32_t size, uint32_t ms) override {
    Step s{result, {}, ms};
    if (frame != nullptr) s.frame.assign(frame, frame + size);
    // A lead-in frame counts as a frame, both for the run going on and for the count.
    const bool came = result == ZORV_OK || result == ZORV_ERR_LEAD_IN;
    if (!came) {
      EXPECT_EQ(frame, nullptr);
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(ms, 0u);
    }
    steps_->push_back(std::move(s));
    return came && ++taken_ < length_;
  }

 private:
  std::vector<Step>* steps_;
  size_t length_;
  size_t taken_ = 0;
};

struct RunMode {
  const char* name;
  std::function<void(void* reader)> set;
  // Least number of reads a mode must give in runs; the closed list gives a single failing read.
  size_t leastReads = 20;
};

inline std::ostream& operator<<(std::ostream& os, const RunMode& m) { return os << m.name; }

class ListRuns : public ListTest, public ::testing::WithParamInterface<RunMode> {
 protected:
  // The list of two files on two readers set alike: reader_ reads by single
  // calls, other_ in runs of 1 to 7 reads.
  void SetUp() override {
    ListTest::SetUp();
    ScriptOptions o;
    o.seconds = 4;
    o.eventEveryFrames = 5;
    o.ruleFrame = true;
    a_ = StreamFile("a.264", o);
    // b's base lies ten million later, so its time stamps never overlap a's.
    o.baseTime += 10'000'000;
    b_ = StreamFile("b.264", o);
    ASSERT_EQ(ZORV_Read_InitReader(&other_, 0), ZORV_OK);
    for (void* r : {reader_, other_}) {
      const char* paths[] = {a_.path.c_str(), b_.path.c_str()};
      ASSERT_EQ(ZORV_Read_OpenFile(r, paths, 2, nullptr), ZORV_OK);
      GetParam().set(r);
    }
  }
  void TearDown() override {
    EXPECT_EQ(ZORV_Read_ReleaseReader(other_), ZORV_OK);
    ListTest::TearDown();
  }

  std::vector<Step> ReadInRuns(size_t reads) {
    std::vector<Step> steps;
    // Run lengths cycle 1, 2, ..., 7, 1 through length % 7 + 1, e.g. 7 % 7 + 1 = 1, until 700
    // reads or the first read without a frame.
    for (size_t length = 1; steps.size() < reads; length = length % 7 + 1) {
      RunNotes notes(&steps, length);
      const size_t before = steps.size();
      // ReadRun has no export, so it is reached by treating other_ as the ZORV_ReadFile it was
      // made as.
      const int last = static_cast<ZORV_ReadFile*>(other_)->ReadRun(notes);
      // ReadRun's result is that of the last read it handed on, and a run never reads more than
      // its length.
      EXPECT_EQ(last, steps.back().rc);
      EXPECT_LE(steps.size() - before, length);
      if (steps.back().rc != ZORV_OK && steps.back().rc != ZORV_ERR_LEAD_IN) break;
    }
    return steps;
  }

  ListFile a_, b_;
  void* other_ = nullptr;
};

TEST_P(ListRuns, GiveWhatSingleReadsGiveWithTheirPositions) {
  const std::vector<Step> runs = ReadInRuns(700);
  ASSERT_GE(runs.size(), GetParam().leastReads);
  // The same number of single reads on reader_ must match the runs step by step, the position
  // asserted on its own too.
  for (size_t i = 0; i < runs.size(); ++i) {
    const Step single = ReadNext();
    ASSERT_EQ(runs[i], single) << "read " << i;
    ASSERT_EQ(runs[i].ms, single.ms) << "read " << i;
  }
  // Both readers must end at the same position, so a run leaves the next read going on from where
  // it stopped.
  uint32_t a = 0, b = 0;
  ASSERT_EQ(ZORV_Read_GetPosition(reader_, &a), ZORV_OK);
  ASSERT_EQ(ZORV_Read_GetPosition(other_, &b), ZORV_OK);
  EXPECT_EQ(a, b);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ListRuns,
    ::testing::Values(
        RunMode{"ForwardsToTheEnd", [](void*) {}},
        RunMode{"ForwardsLoopingFromTheMiddle",
                [](void* r) {
                  // The modes' results are ignored; they set both readers alike.
                  ZORV_Read_SetLoop(r, 1);
                  ZORV_Read_SetPosition(r, 5'000);
                }},
        RunMode{"BackwardsByKeyFrames",
                [](void* r) {
                  ZORV_Read_SetReadOrder(r, 0);
                  ZORV_Read_SetReadKeyFrame(r, 1);
                  ZORV_Read_SetPosition(r, 7'000);
                },
                10},
        RunMode{"BackwardsLooping",
                [](void* r) {
                  ZORV_Read_SetReadOrder(r, 0);
                  ZORV_Read_SetLoop(r, 1);
                }},
        RunMode{"ClosedList", [](void* r) { ZORV_Read_CloseFile(r); }, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A reader without a run of its own reads its runs through GetNextFrame.
class ScriptedAnswers final : public ZORV_ReadFile {
 public:
  int OpenFile(const char* const*, int32_t, ZORV_FILE_INFO*) override { return 0; }
  int CloseFile() override { return 0; }
  int GetFileInfo(ZORV_FILE_INFO*) override { return 0; }
  int GetPosition(uint32_t*) override { return 0; }
  int SetPosition(uint32_t) override { return 0; }
  int Seek(float) override { return 0; }
  int SetLoop(uint8_t) override { return 0; }
  int SetReadOrder(uint8_t) override { return 0; }
  int SetReadKeyFrame(uint8_t) override { return 0; }
  // Reads 0 to 2 give bytes + n, size 10 + n and ms 40 * n, read 1 as a lead-in; from read 3 on,
  // ZORV_ERR_END with no frame.
  int GetNextFrame(uint8_t** frame, uint32_t* size, uint32_t* ms) override {
    const int n = reads++;
    *frame = n < 3 ? bytes + n : nullptr;
    *size = n < 3 ? 10u + n : 0u;
    *ms = n < 3 ? 40u * n : 0u;
    return n == 1 ? ZORV_ERR_LEAD_IN : n < 3 ? ZORV_OK : ZORV_ERR_END;
  }
  int BlockSeek(uint32_t) override { return 0; }
  int ReadBlock(uint8_t*, uint32_t, uint32_t*) override { return 0; }

  int reads = 0;
  uint8_t bytes[4] = {};
};

TEST(ReaderRuns, WithoutARunOfItsOwnAReaderHandsOnEachGetNextFrameUntilTheTakerStops) {
  struct Notes final : reader::FrameRun {
    bool Take(int result, uint8_t* frame, uint32_t size, uint32_t ms) override {
      seen.push_back({result, frame, size, ms});
      return seen.size() < stopAfter;
    }
    struct Seen {
      int result;
      uint8_t* frame;
      uint32_t size, ms;
    };
    std::vector<Seen> seen;
    size_t stopAfter = 2;
  } notes;
  ScriptedAnswers reader;
  // The taker stops after two reads, so the run returns the second read's result, the lead-in.
  EXPECT_EQ(reader.ReadRun(notes), ZORV_ERR_LEAD_IN);
  ASSERT_EQ(notes.seen.size(), 2u);
  EXPECT_EQ(notes.seen[0].frame, reader.bytes);
  EXPECT_EQ(notes.seen[1].size, 11u);
  EXPECT_EQ(notes.seen[1].ms, 40u);
  notes.stopAfter = 4;
  // The second run goes on at read 2, then gets the end; four reads in all, so no read is repeated
  // or lost between runs.
  EXPECT_EQ(reader.ReadRun(notes), ZORV_ERR_END);
  ASSERT_EQ(notes.seen.size(), 4u);
  EXPECT_EQ(notes.seen[2].frame, reader.bytes + 2);
  EXPECT_EQ(notes.seen[3].frame, nullptr);
  EXPECT_EQ(reader.reads, 4);
}

}  // namespace
}  // namespace zorv::test
