// File playback over a scripted reader, on the virtual clock: per play mode,
// the frames handed to the player, the settings it gets, the reader calls and
// the play-status reports that follow from the reader's answers.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/clock/virtual_clock.h"
#include "scripted_reader.h"

namespace {

using namespace zorv::test;

struct Report {
  int32_t status;
  uint32_t position;
  bool onCaller;  // on the thread that made the call, not the read thread
  bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << "{" << r.status << ", " << r.position << (r.onCaller ? ", caller}" : ", read thread}");
}

constexpr uint32_t kUser1 = 7, kUser2 = 9;

class StatusLog {
 public:
  // Static so it can be registered as a plain callback function. All its state is static and
  // behind one mutex, because reports arrive on the read thread while the test reads them on its
  // own. onCaller compares the reporting thread with the thread that last called Reset.
  static void Callback(int32_t status, uint32_t position, uint32_t user1, uint32_t user2) {
    std::lock_guard<std::mutex> lock(m_);
    // Each report must carry back the two user values registered in the Harness. A report from a
    // callback registered with other values fails here.
    EXPECT_EQ(user1, kUser1);
    EXPECT_EQ(user2, kUser2);
    reports_.push_back({status, position, std::this_thread::get_id() == caller_});
  }
  // Returns a copy taken under the lock, so the test can inspect it while the read thread may
  // still add reports.
  static std::vector<Report> Reports() {
    std::lock_guard<std::mutex> lock(m_);
    return reports_;
  }
  // Must run on the test thread before anything plays. It empties the log an earlier case left
  // behind and records which thread counts as the caller. The Harness constructor does this first.
  static void Reset() {
    std::lock_guard<std::mutex> lock(m_);
    reports_.clear();
    caller_ = std::this_thread::get_id();
  }

 private:
  static inline std::mutex m_;
  static inline std::vector<Report> reports_;
  // Set only by Reset. Until then it is a default thread id that matches no running thread, so
  // every report would read as coming from the read thread.
  static inline std::thread::id caller_;
};

// A file side on a scripted reader and a stand-in player, one file open.
struct Harness {
  // Time moves only as the test advances it, until the destructor turns on auto-advance. This
  // keeps the read thread's pacing repeatable.
  plat::VirtualClock vc;
  FakeOwner owner;
  // Built on the scripted reader's operation table. Reader() fetches the latest reader made,
  // because an open of another kind makes a new one.
  FileReadMan files{ScriptedReader::kOps};
  // Taken right after the constructor's open, so the SinceOpen helpers leave out the calls the
  // open itself made.
  size_t readerCallsAtOpen = 0;
  size_t ownerCallsAtOpen = 0;

  // Order matters here. The log is reset and the callback registered before the open, and the call
  // counts are taken only after it.
  Harness(bool keepVideo, bool keepAudio) {
    StatusLog::Reset();
    owner.keepVideo = keepVideo;
    owner.keepAudio = keepAudio;
    files.SetOwner(&owner);
    files.RegPlayStatusMsg(StatusLog::Callback, kUser1, kUser2);
    Open(0);
    readerCallsAtOpen = Reader().Calls().size();
    ownerCallsAtOpen = owner.Calls().size();
  }
  // Time moves on its own while the read thread is being stopped.
  ~Harness() { vc.SetAutoAdvance(true); }

  // The open must succeed and give the scripted reader's 10,000 ms duration. A failing ASSERT here
  // returns only from Open, not from the test.
  void Open(uint8_t kind) {
    const char* path = "any";
    uint32_t duration = 0;
    ASSERT_EQ(files.OpenFile(&path, 1, &duration, kind), 0);
    EXPECT_EQ(duration, 10'000u);
  }
  ScriptedReader& Reader() { return *ScriptedReader::Made().back(); }
  // Queues the reader's answers, one ReadStep per read. The next Play or step consumes them in
  // order.
  void Script(std::vector<ReadStep> steps) { Reader().Script(std::move(steps)); }
  // Advances the virtual clock, 200 ms by default, to give the read thread time to work through
  // the script.
  void Settle(int64_t ms = 200) { vc.AdvanceMs(ms); }
  // Copies from the index saved at open. For example, with 1 call at open and 3 in all, the last 2
  // are returned.
  std::vector<std::string> ReaderCallsSinceOpen() {
    const std::vector<std::string> all = Reader().Calls();
    return {all.begin() + static_cast<ptrdiff_t>(readerCallsAtOpen), all.end()};
  }
  std::vector<std::string> OwnerCallsSinceOpen() {
    const std::vector<std::string> all = owner.Calls();
    return {all.begin() + static_cast<ptrdiff_t>(ownerCallsAtOpen), all.end()};
  }
};

// One parametrised case. act drives the harness, and each expectation that is set is compared once
// act has returned.
struct StatusCase {
  const char* name;
  std::function<void(Harness&)> act;
  std::optional<std::vector<Input>> inputs = std::nullopt;  // not checked when absent
  std::optional<std::vector<Report>> reports = std::nullopt;
  std::optional<std::vector<std::string>> readerCalls = std::nullopt;  // after those of the open
  std::optional<std::vector<std::string>> ownerCalls = std::nullopt;
  bool keepVideo = false;  // else the video ring is drained at once
  bool keepAudio = false;
};

constexpr int32_t kEnd = ZORV_ERR_END;
constexpr int32_t kStart = ZORV_ERR_START;

// Reports are written {status, position, onCaller}. Inputs are the frames handed to the owner,
// compared whole.
const StatusCase kCases[] = {
    {"AnOpenAloneReadsNothing",
     [](Harness& h) {
       // The script holds a frame, but without Play the read thread must not ask for it.
       h.Script({Shown(Video(0, true), 0)});
       h.Settle();
       EXPECT_EQ(h.Reader().Reads(), 0);
     },
     std::vector<Input>{}, std::vector<Report>{}, std::vector<std::string>{}, std::vector<std::string>{}},
    {"PlayReportsEveryPictureThenTheEndOnce",
     [](Harness& h) {
       // Five reads, but reports come only for the pictures at 0, 40 and 80, not for the audio or
       // motion frames. One end report follows when the script runs out.
       h.Script({Shown(Video(0, true), 0), Shown(Audio(0), 0), Shown(Video(40), 40), Shown(Motion(40), 40),
                 Shown(Video(80), 80)});
       EXPECT_EQ(h.files.Play(), 0);
       h.Settle();
     },
     std::vector<Input>{{0x21, 0, 1, 1}, {0x01, 0, 1, 1}, {0x22, 40, 1, 1}, {0x50, 40, 1, 1}, {0x22, 80, 1, 1}},
     std::vector<Report>{{0, 0, false}, {0, 40, false}, {0, 80, false}, {kEnd, 0, false}},
     std::vector<std::string>{"SetReadKeyFrame 0", "SetReadOrder 1"}, std::vector<std::string>{"SetPlaySpeed 1 40 0"}},
    {"TheEndIsReportedOnceTheVideoThreadHasTakenTheLastFrame",
     [](Harness& h) {
       // keepVideo holds handed-in frames in the ring. The test drains one at a time to show the
       // read waits for room and the end report waits for an empty ring.
       h.Script({Shown(Video(0, true), 0), Shown(Video(40), 40), Shown(Video(80), 80)});
       h.files.Play();
       h.Settle(50);
       EXPECT_EQ(h.owner.Inputs().size(), 2u) << "two frames ahead, then the thread polls";
       h.owner.DrainVideo(1);
       h.Settle(50);
       h.owner.DrainVideo(1);
       h.Settle(500);
       // Four reads are the three pictures plus the read that finds the end. Only three reports
       // exist until the ring is drained.
       EXPECT_EQ(h.Reader().Reads(), 4) << "the end has been read";
       EXPECT_EQ(StatusLog::Reports().size(), 3u) << "and waits for the last frame to leave the ring";
       h.owner.DrainVideo();
       h.Settle(5);
     },
     std::nullopt, std::vector<Report>{{0, 0, false}, {0, 40, false}, {0, 80, false}, {kEnd, 0, false}},
     std::nullopt, std::nullopt, true},
    {"ThePreCacheCountAboveTwoFramesIsReadAhead",
     [](Harness& h) {
       // With a pre-cache count of 4 and the ring kept full, four frames are handed in within 100
       // ms. The frame at 160 is held back.
       h.owner.SetPreCacheCount(4);
       h.Script({Shown(Video(0, true), 0), Shown(Video(40), 40), Shown(Video(80), 80), Shown(Video(120), 120),
                 Shown(Video(160), 160)});
       h.files.Play();
       h.Settle(100);
     },
     std::vector<Input>{{0x21, 0, 1, 1}, {0x22, 40, 1, 1}, {0x22, 80, 1, 1}, {0x22, 120, 1, 1}},
     std::vector<Report>{{0, 0, false}, {0, 40, false}, {0, 80, false}, {0, 120, false}}, std::nullopt,
     std::nullopt, true},
    {"NotPlayingTheEndIsReportedWithoutWaitingForTheRing",
     [](Harness& h) {
       // With the owner's play state at 0, the end is reported even though keepVideo leaves the
       // frame in the ring.
       h.owner.SetPlayState(0);
       h.Script({Shown(Video(0, true), 0)});
       h.files.Play();
       h.Settle(5);
     },
     std::nullopt, std::vector<Report>{{0, 0, false}, {kEnd, 0, false}}, std::nullopt, std::nullopt, true},
    {"WithoutACallbackNothingIsReportedAndTheEndIsNotAwaited",
     [](Harness& h) {
       // Registering a null callback stops the reports. Both reads, the picture and the end,
       // happen within 1 ms, with no wait for the ring.
       h.files.RegPlayStatusMsg(nullptr, 0, 0);
       h.Script({Shown(Video(0, true), 0)});
       h.files.Play();
       h.Settle(1);
       EXPECT_EQ(h.Reader().Reads(), 2);
     },
     std::vector<Input>{{0x21, 0, 1, 1}}, std::vector<Report>{}, std::nullopt, std::nullopt, true},
    {"BackwardsTheStartIsReportedAtOnce",
     [](Harness& h) {
       // Backwards from 800 the reader is set to key frames in reverse order. The reader's start
       // answer is reported at once with position 0.
       h.Script({Shown(Video(800, true), 800), Failed(kStart)});
       EXPECT_EQ(h.files.FastPlayBack(), 0);
       h.Settle(1);
     },
     std::vector<Input>{{0x21, 800, 0, 1}}, std::vector<Report>{{0, 800, false}, {kStart, 0, false}},
     std::vector<std::string>{"SetReadKeyFrame 1", "SetReadOrder 0"}, std::vector<std::string>{"SetPlaySpeed 1 0 0"},
     true},
    {"ABackwardStepPassesItsLeadInsUnshownAndReportsOnTheCaller",
     [](Harness& h) {
       // Both lead-ins reach the player ahead of the picture at 80, but only that picture is
       // reported, and on the caller. The step stops there, so the frame at 120 is never handed
       // in.
       h.Script({LeadIn(Video(0, true), 0), LeadIn(Video(40), 40), Shown(Video(80), 80), Shown(Video(120), 120)});
       EXPECT_EQ(h.files.FrameBack(), 0);
       h.Settle();
     },
     std::vector<Input>{{0x21, 0, 0, 0}, {0x22, 40, 0, 0}, {0x22, 80, 0, 1}}, std::vector<Report>{{0, 80, true}},
     std::vector<std::string>{"SetReadKeyFrame 0", "SetReadOrder 0"},
     std::vector<std::string>{"SetPlaySpeed 1 40 0", "ClearCache", "SetPreCacheCount 1"}},
    {"ABackwardStepAtTheStartReportsItOnTheCaller",
     [](Harness& h) {
       // At the start the step has nothing to hand in. The start report comes on the caller during
       // FrameBack itself, with no settling.
       h.Script({Failed(kStart)});
       EXPECT_EQ(h.files.FrameBack(), 0);
     },
     std::vector<Input>{}, std::vector<Report>{{kStart, 0, true}}},
    {"DoubleSpeedIsSilent",
     [](Harness& h) {
       // At double speed the audio frames are not handed in, and the speed setting carries 2.
       h.Script({Shown(Video(0, true), 0), Shown(Audio(0), 0), Shown(Video(40), 40), Shown(Audio(40), 40)});
       EXPECT_EQ(h.files.FastPlay(2), 0);
       h.Settle();
     },
     std::vector<Input>{{0x21, 0, 1, 1}, {0x22, 40, 1, 1}},
     std::vector<Report>{{0, 0, false}, {0, 40, false}, {kEnd, 0, false}},
     std::vector<std::string>{"SetReadKeyFrame 0", "SetReadOrder 1"}, std::vector<std::string>{"SetPlaySpeed 2 40 0"}},
    {"TripleSpeedIsSilent",
     [](Harness& h) {
       // The audio frame read first is dropped, and only the key frame after it is handed in.
       h.Script({Shown(Audio(0), 0), Shown(Video(0, true), 0)});
       EXPECT_EQ(h.files.FastPlay(3), 0);
       h.Settle();
     },
     std::vector<Input>{{0x21, 0, 1, 1}}, std::vector<Report>{{0, 0, false}, {kEnd, 0, false}},
     std::vector<std::string>{"SetReadKeyFrame 0", "SetReadOrder 1"}, std::vector<std::string>{"SetPlaySpeed 3 40 0"}},
    {"KeyFramePlayIsSilentAndPacedByTheFrameInterval",
     [](Harness& h) {
       // Mode 4 reads key frames only and gives the player the setting 1 0 0. The audio frame in
       // the script is not handed in.
       h.Script({Shown(Video(0, true), 0), Shown(Audio(0), 0), Shown(Video(400, true), 400)});
       EXPECT_EQ(h.files.FastPlay(4), 0);
       h.Settle();
     },
     std::vector<Input>{{0x21, 0, 0, 1}, {0x21, 400, 0, 1}},
     std::vector<Report>{{0, 0, false}, {0, 400, false}, {kEnd, 0, false}},
     std::vector<std::string>{"SetReadKeyFrame 1", "SetReadOrder 1"}, std::vector<std::string>{"SetPlaySpeed 1 0 0"}},
    {"AnyOtherModeIsNormalPlayWithSound",
     [](Harness& h) {
       // Mode 7 is none of the other modes and behaves like Play, audio included.
       h.Script({Shown(Video(0, true), 0), Shown(Audio(0), 0), Shown(Video(40), 40)});
       EXPECT_EQ(h.files.FastPlay(7), 0);
       h.Settle();
     },
     std::vector<Input>{{0x21, 0, 1, 1}, {0x01, 0, 1, 1}, {0x22, 40, 1, 1}}, std::nullopt,
     std::vector<std::string>{"SetReadKeyFrame 0", "SetReadOrder 1"}, std::vector<std::string>{"SetPlaySpeed 1 40 0"}},
    {"ResumeAfterStopReadsFromTheStartWithoutSound",
     [](Harness& h) {
       // Stop sets the reader back to position 0 and clears the rings. The resumed pass then hands
       // in pictures but no audio frame.
       h.Script({Shown(Video(0, true), 0), Shown(Audio(0), 0), Shown(Video(40), 40), Shown(Audio(40), 40)});
       h.files.Play();
       h.Settle();
       EXPECT_EQ(h.files.Stop(), 0);
       h.Settle();
       h.Script({Shown(Video(0, true), 0), Shown(Audio(0), 0), Shown(Video(40), 40)});
       EXPECT_EQ(h.files.Resume(), 0);
       h.Settle();
     },
     std::vector<Input>{{0x21, 0, 1, 1}, {0x01, 0, 1, 1}, {0x22, 40, 1, 1}, {0x21, 0, 1, 1}, {0x22, 40, 1, 1}},
     std::vector<Report>{{0, 0, false}, {0, 40, false}, {0, 0, false}, {0, 40, false}},
     std::vector<std::string>{"SetReadKeyFrame 0", "SetReadOrder 1", "SetPosition 0"},
     std::vector<std::string>{"SetPlaySpeed 1 40 0", "SetPlaySpeed 1 40 0", "ClearCache"}, true},
    {"FrameGOAfterKeyFramePlayStepsOnFromTheLastKeyFrame",
     [](Harness& h) {
       // FrameGO after key-frame play sets the position to 400, the last key frame, and reads
       // forward in order. Each step's picture is reported on the caller.
       h.Script({Shown(Video(0, true), 0), Shown(Video(400, true), 400)});
       h.files.FastPlay(4);
       h.Settle();
       h.Script({Shown(Video(440), 440)});
       EXPECT_EQ(h.files.FrameGO(), 0);
       h.Script({Shown(Video(480), 480)});
       EXPECT_EQ(h.files.FrameGO(), 0);
       h.Settle();
     },
     std::vector<Input>{{0x21, 0, 0, 1}, {0x21, 400, 0, 1}, {0x22, 440, 0, 1}, {0x22, 480, 0, 1}},
     std::vector<Report>{{0, 0, false}, {0, 400, false}, {0, 440, true}, {0, 480, true}},
     std::vector<std::string>{"SetReadKeyFrame 1", "SetReadOrder 1", "SetReadOrder 1", "SetReadKeyFrame 0",
                              "SetPosition 400", "SetReadOrder 1", "SetReadKeyFrame 0"},
     std::vector<std::string>{"SetPlaySpeed 1 0 0", "ClearCache", "SetPlaySpeed 1 40 0", "SetPreCacheCount 1",
                              "SetPlaySpeed 1 40 0", "SetPreCacheCount 1"},
     true},
    {"AnOpenOfAnotherKindReplacesTheReaderAndOneOfTheSameKindKeepsIt",
     [](Harness& h) {
       // An open of kind 1 releases the kind-0 reader and makes a new one. A second kind-1 open
       // reuses that reader, which therefore receives OpenFile twice.
       ScriptedReader* first = &h.Reader();
       h.Open(1);
       ScriptedReader* second = &h.Reader();
       EXPECT_NE(second, first);
       EXPECT_TRUE(first->released);
       EXPECT_EQ(second->kind(), 1);
       h.Open(1);
       EXPECT_EQ(&h.Reader(), second);
       EXPECT_FALSE(second->released);
       EXPECT_EQ(second->Calls(), (std::vector<std::string>{"OpenFile 1", "OpenFile 1"}));
       h.Script({Shown(Video(0, true), 0)});
       h.files.Play();
       h.Settle();
     },
     std::vector<Input>{{0x21, 0, 1, 1}}, std::vector<Report>{{0, 0, false}, {kEnd, 0, false}}},
    {"AReadThatDeliversNoFrameParksReading",
     [](Harness& h) {
       // The first step delivers no frame. Its position 1234 is still reported, and no further
       // read happens in 500 ms.
       h.Script({Shown({}, 1234), Shown(Video(0, true), 0)});
       h.files.Play();
       h.Settle(500);
       EXPECT_EQ(h.Reader().Reads(), 1);
     },
     std::vector<Input>{}, std::vector<Report>{{0, 1234, false}}},
    {"AFailedReadParksReadingAndIsReported",
     [](Harness& h) {
       // The failed read's code is reported with position 0, and reading stops, so the frame at 40
       // is never read.
       h.Script({Shown(Video(0, true), 0), Failed(ZORV_ERR_READ), Shown(Video(40), 40)});
       h.files.Play();
       h.Settle(500);
       EXPECT_EQ(h.Reader().Reads(), 2);
     },
     std::vector<Input>{{0x21, 0, 1, 1}}, std::vector<Report>{{0, 0, false}, {ZORV_ERR_READ, 0, false}}},
    {"WithoutVideoAPumpEndsAtHalfTheAudioRingAndReadingWaitsForTheAudio",
     [](Harness& h) {
       // Only the audio ring is kept, so the pump stops at half of it and reading then waits until
       // the audio is drained.
       std::vector<ReadStep> audio;
       for (uint32_t k = 0; k < 200; ++k) audio.push_back(Shown(Audio(40 * k), 40 * k));  // 348 bytes each
       h.Script(audio);
       h.files.Play();
       h.Settle(500);
       // 30 frames are 10,440 bytes, past half of the 20,480-byte ring.
       EXPECT_EQ(h.owner.Inputs().size(), 30u);
       // 1160 is the stamp of frame 29 (29 x 40), the last of the first pump. So there is one
       // report per pump, not one per audio frame.
       EXPECT_EQ(StatusLog::Reports(), (std::vector<Report>{{0, 1160, false}}));
       h.owner.DrainAudio();
       h.Settle(20);
       EXPECT_EQ(h.owner.Inputs().size(), 60u);
       EXPECT_EQ(StatusLog::Reports().size(), 2u);
       // Pause still returns 0 while the read thread is held up waiting for audio room.
       EXPECT_EQ(h.files.Pause(), 0) << "the file exports are not held up";
     },
     std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, true},
    {"SkippedAudioAndMotionFramesAlsoEndAPumpAtHalfTheAudioRing",
     [](Harness& h) {
       // At double speed the audio is not handed in but still fills pumps. Sixty frames make two
       // pumps of 30, reporting 1160 and 2360 (59 x 40), then the end.
       std::vector<ReadStep> side;
       for (uint32_t k = 0; k < 60; ++k) side.push_back(Shown(Audio(40 * k), 40 * k));
       h.Script(side);
       h.files.FastPlay(2);
       h.Settle(10);
     },
     std::vector<Input>{}, std::vector<Report>{{0, 1160, false}, {0, 2360, false}, {kEnd, 0, false}}},
};

// Lets gtest print a failing parameter by its case name rather than as raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class FileReadStatus : public ::testing::TestWithParam<StatusCase> {};

// Each case gets a fresh harness, so the static log is reset and a new reader made. Reader and
// owner calls are compared only from after the open.
TEST_P(FileReadStatus, ReportsAndInputsFollowTheReader) {
  const StatusCase& c = GetParam();
  Harness h(c.keepVideo, c.keepAudio);
  c.act(h);
  if (c.inputs) {
    EXPECT_EQ(h.owner.Inputs(), *c.inputs);
  }
  if (c.reports) {
    EXPECT_EQ(StatusLog::Reports(), *c.reports);
  }
  if (c.readerCalls) {
    EXPECT_EQ(h.ReaderCallsSinceOpen(), *c.readerCalls);
  }
  if (c.ownerCalls) {
    EXPECT_EQ(h.OwnerCallsSinceOpen(), *c.ownerCalls);
  }
}

// Names each instance after its case, so every case name must be unique and made only of letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Modes, FileReadStatus, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// No file is opened, so there is no reader. Every reader operation must give ZORV_ERR_NO_READER,
// and nothing may reach the owner.
TEST(FileReadMan, WithoutAReaderEveryReaderOperationGivesNoReader) {
  plat::VirtualClock vc;
  FakeOwner owner;
  FileReadMan files{ScriptedReader::kOps};
  files.SetOwner(&owner);
  uint32_t a = 0, b = 0;
  uint8_t* frame = nullptr;
  ZORV_TIME_SEG* segments = nullptr;
  const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
      {"Resume", [&] { return files.Resume(); }},
      {"Pause", [&] { return files.Pause(); }},
      {"Play", [&] { return files.Play(); }},
      {"FastPlay", [&] { return files.FastPlay(2); }},
      {"FastPlayBack", [&] { return files.FastPlayBack(); }},
      {"FrameBack", [&] { return files.FrameBack(); }},
      {"FrameGO", [&] { return files.FrameGO(); }},
      {"Stop", [&] { return files.Stop(); }},
      {"Seek", [&] { return files.Seek(0.5f); }},
      {"SetPosition", [&] { return files.SetPosition(10); }},
      {"GetPosition", [&] { return files.GetPosition(&a); }},
      {"SetLoop", [&] { return files.SetLoop(1); }},
      {"GetFileInfo", [&] { return files.GetFileInfo(&a, &b); }},
      {"SetRule", [&] { return files.SetRule(nullptr, 0); }},
      {"GetFirstRule", [&] { return files.GetFirstRule(&frame, &a); }},
      {"GetNextRule", [&] { return files.GetNextRule(&frame, &a); }},
      {"GetTimeLine", [&] { return files.GetTimeLine(&segments, &a); }},
      {"SetFastSearch", [&] { return files.SetFastSearch(1, nullptr, 0); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), ZORV_ERR_NO_READER) << name;
  // CloseFile and registering the callback still succeed without a reader.
  EXPECT_EQ(files.CloseFile(), 0);
  EXPECT_EQ(files.RegPlayStatusMsg(StatusLog::Callback, kUser1, kUser2), 0);
  EXPECT_TRUE(owner.Calls().empty());
  EXPECT_TRUE(owner.Inputs().empty());
}

// The scripted reader's fixed answers pass through unchanged: duration 10,000, total 123,456,
// position 4,321, and the rule errors. Each call reaches the reader once, with Seek's 0.25 passed
// as 25%.
TEST(FileReadMan, QueriesPassTheReadersResultsThrough) {
  Harness h(false, false);
  uint32_t duration = 0, total = 0, position = 0;
  EXPECT_EQ(h.files.GetFileInfo(&duration, &total), 0);
  EXPECT_EQ(duration, 10'000u);
  EXPECT_EQ(total, 123'456u);
  EXPECT_EQ(h.files.GetPosition(&position), 0);
  EXPECT_EQ(position, 4'321u);
  EXPECT_EQ(h.files.Seek(0.25f), 0);
  EXPECT_EQ(h.files.SetPosition(1500), 0);
  EXPECT_EQ(h.files.SetLoop(1), 0);
  EXPECT_EQ(h.files.SetRule(nullptr, 2090), ZORV_ERR_NO_RULE);
  uint8_t* frame = nullptr;
  EXPECT_EQ(h.files.GetFirstRule(&frame, &total), ZORV_ERR_NO_MORE_RULES);
  EXPECT_EQ(h.files.GetNextRule(&frame, &total), ZORV_ERR_NO_MORE_RULES);
  ZORV_TIME_SEG* segments = nullptr;
  EXPECT_EQ(h.files.GetTimeLine(&segments, &total), ZORV_ERR_NO_RULE);
  EXPECT_EQ(h.files.SetFastSearch(1, nullptr, 5), 0);
  EXPECT_EQ(h.files.CloseFile(), 0);
  EXPECT_EQ(h.ReaderCallsSinceOpen(),
            (std::vector<std::string>{"GetFileInfo", "GetPosition", "Seek 25%", "SetPosition 1500", "SetLoop 1",
                                      "SetRule 2090", "GetFirstRule", "GetNextRule", "GetTimeLine",
                                      "SetFastSearch 1 5", "CloseFile"}));
  // A seek and a new position empty the rings first; the read event is left alone.
  EXPECT_EQ(h.OwnerCallsSinceOpen(), (std::vector<std::string>{"ClearCache", "ClearCache"}));
}

// A null path list with a count of 0 fails with ZORV_ERR_INVALID_ARG before anything changes. The
// duration keeps its 77 and no read thread starts.
TEST(FileReadMan, AFailedOpenLeavesTheReaderWithNothingOpenAndNoThread) {
  plat::VirtualClock vc;
  FakeOwner owner;
  FileReadMan files{ScriptedReader::kOps};
  files.SetOwner(&owner);
  uint32_t duration = 77;
  EXPECT_EQ(files.OpenFile(nullptr, 0, &duration, 0), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(duration, 77u);
  EXPECT_FALSE(files.IsRunning());
  EXPECT_TRUE(owner.Calls().empty()) << "the player's settings are left as they were";
  EXPECT_EQ(files.Play(), 0) << "the reader stays";
}

}  // namespace

// A looping reader goes round from the start of the list to its end. A step
// back that skips what was read ahead of the picture on screen stops where the
// reader went round (a picture stamped later than the one before it) instead
// of reading round and round, and the step shows the picture after that.
TEST(FileReadMan, AStepBackSkippingPastTheStartOfALoopingReaderStopsWhereItWentRound) {
  // Both rings are kept. Play first reads 40 and 80. The step's reads then go 40, then 400, which
  // is stamped later than 40, so the reader went round. Reading stops there, and the picture after
  // it, 360, is the last handed in.
  Harness h(true, true);
  h.Script({Shown(Video(40, true), 40), Shown(Video(80), 80)});
  h.files.Play();
  h.Settle();
  h.Script({Shown(Video(40, true), 40), Shown(Video(400, true), 400), Shown(Video(360), 360)});
  EXPECT_EQ(h.files.FrameBack(20), 0);
  h.Settle();
  const std::vector<Input> inputs = h.owner.Inputs();
  ASSERT_FALSE(inputs.empty());
  EXPECT_EQ(inputs.back().ts, 360u);
}
