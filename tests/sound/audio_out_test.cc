// AudioOut on the null device and the virtual clock: every byte it plays is in
// the device's played log.
#include "audio_out.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/clock/virtual_clock.h"
#include "platform/sound/sound_testing.h"
#include "sound_test_support.h"

namespace {

using plat::PlayedEntry;
using sound_test::CounterPcm;
using sound_test::CounterSample;
using sound_test::kMs;
using Kind = PlayedEntry::Kind;

// Each test picks the null sound back end and gives AudioOut the test window before the case runs,
// so a SetFormat in the case can create a buffer.
class AudioOutTest : public ::testing::Test {
 public:
  void SetUp() override {
    sound_test::UseBackend("null");
    out_.SetWindow(sound_test::TestWindow());
  }

  // Reads the log of the most recently created null buffer; a case that reads it has first created
  // one with SetFormat.
  plat::PlayedLog Log() const { return testing_.Log(testing_.NullBuffers() - 1); }

  // Keeps, in log order, only the marks whose kind is among `wanted`, so a case can assert the
  // Play/Stop sequence without the other marks.
  std::vector<Kind> MarkKinds(std::initializer_list<Kind> wanted) const {
    std::vector<Kind> kinds;
    for (const PlayedEntry& e : sound_test::Marks(Log())) {
      for (Kind k : wanted) {
        if (e.kind == k) kinds.push_back(k);
      }
    }
    return kinds;
  }

  // Writes `count` samples of the counter from `first` on.
  void Write(int64_t first, int64_t count) {
    const std::vector<uint8_t> pcm = CounterPcm(first, count);
    out_.Write(pcm.data(), static_cast<uint32_t>(pcm.size()));
  }

  // Members are built in declaration order and destroyed in reverse, so the virtual clock and the
  // testing hooks exist before out_ is built and outlive it.
  plat::VirtualClock clock_;
  plat::SoundTesting testing_;
  AudioOut out_;
};

// The played samples from the first one on must be the counter from `first`.
void ExpectCounterFrom(const std::vector<sound_test::PlayedSample>& played, int64_t first, size_t count) {
  // Checks only the first `count` played samples; any played after them are not examined.
  ASSERT_GE(played.size(), count);
  for (size_t i = 0; i < count; ++i) ASSERT_EQ(played[i].value, CounterSample(first + i)) << i;
}

struct Case {
  const char* name;
  // Takes the fixture and its parts, so a case can both call the fixture's helpers and drive
  // AudioOut, the clock and the device faults directly.
  std::function<void(AudioOutTest&, AudioOut&, plat::VirtualClock&, plat::SoundTesting&)> run;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AudioOutCases : public AudioOutTest, public ::testing::WithParamInterface<Case> {};

TEST_P(AudioOutCases, Run) { GetParam().run(*this, out_, clock_, testing_); }

const Case kCases[] = {
    {"FirstSetFormatCreatesTheSameAgainDoesNot",
     [](AudioOutTest&, AudioOut& out, plat::VirtualClock&, plat::SoundTesting& t) {
       EXPECT_TRUE(out.SetFormat(1, 16, 8000));
       EXPECT_EQ(t.NullBuffers(), 1u);
       // Mono 16-bit at 8000 Hz is 16,000 bytes a second, so the buffer holds four seconds.
       EXPECT_EQ(t.Log(0).bufferBytes, 64000u);
       EXPECT_TRUE(out.SetFormat(1, 16, 8000));
       EXPECT_EQ(t.NullBuffers(), 1u);
       // A changed channel count is a new format and creates a second buffer.
       EXPECT_TRUE(out.SetFormat(2, 16, 8000));
       EXPECT_EQ(t.NullBuffers(), 2u);
       EXPECT_FALSE(out.SetFormat(1, 12, 8000));  // not PCM the device takes
     }},
    {"WritesOf320BytesStartPlayingOnTheEighth",
     [](AudioOutTest& f, AudioOut& out, plat::VirtualClock& clock, plat::SoundTesting&) {
       ASSERT_TRUE(out.SetFormat(1, 16, 8000));
       // Seven writes of 320 bytes are 2,240 bytes, short of the 2,560-byte pre-roll, so nothing
       // plays yet.
       for (int i = 0; i < 7; ++i) {
         f.Write(160 * i, 160);
         clock.AdvanceMs(5);
       }
       EXPECT_TRUE(f.MarkKinds({Kind::kPlay}).empty());
       EXPECT_TRUE(sound_test::PlayedSamples(f.Log()).empty());  // the cursor held at 0
       f.Write(7 * 160, 160);
       // The eighth write, at 35 ms, reaches the pre-roll; 160 ms at 16 bytes a millisecond then
       // plays all 2,560 bytes, 1,280 samples.
       clock.AdvanceMs(160);
       EXPECT_EQ(f.MarkKinds({Kind::kPlay}).size(), 1u);
       const auto played = sound_test::PlayedSamples(f.Log());
       EXPECT_EQ(played.size(), 1280u);
       ExpectCounterFrom(played, 0, 1280);
       EXPECT_EQ(played[0].ns, 35 * kMs);
     }},
    {"AWriteEndingAtTheEndWrapsOnTheNextWithTheCursorReSeated",
     [](AudioOutTest& f, AudioOut& out, plat::VirtualClock& clock, plat::SoundTesting&) {
       ASSERT_TRUE(out.SetFormat(1, 16, 8000));
       // 320 bytes every 20 ms: writes 0-199 fill the buffer to its end exactly.
       for (int k = 0; k < 200; ++k) {
         f.Write(160 * k, 160);
         clock.AdvanceMs(20);
       }
       const auto before = sound_test::Marks(f.Log());
       // The cursor started at 140 ms (the eighth write); 3,860 ms later it has played 61,760
       // bytes, which is where the re-seat puts it.
       f.Write(160 * 200, 160);  // at 4,000 ms, the cursor at 61,760
       const auto after = sound_test::Marks(f.Log());
       ASSERT_EQ(after.size(), before.size() + 1);
       EXPECT_EQ(before.back().kind, Kind::kPlay);  // no wrap at the end itself
       EXPECT_EQ(after.back().kind, Kind::kSetPosition);
       EXPECT_EQ(after.back().position, 320u + 64000u - 2560u);  // the pre-roll behind this write's end
       EXPECT_EQ(after.back().ns, 4000 * kMs);
       clock.AdvanceMs(160);  // 2,560 bytes from 61,760: round the end through the new write
       const auto played = sound_test::PlayedSamples(f.Log());
       ExpectCounterFrom(played, 0, played.size());  // nothing twice
       // 61,760 + 2,560 bytes played is 64,320 bytes, 32,160 samples, ending at the first 320
       // bytes of the new lap.
       EXPECT_EQ(played.size(), 32160u);
       EXPECT_EQ(played.back().value, CounterSample(32159));  // the end of write 200, at offset 320
     }},
    {"ABacklogOverThreeSecondsRestartsThePreRoll",
     [](AudioOutTest& f, AudioOut& out, plat::VirtualClock& clock, plat::SoundTesting&) {
       ASSERT_TRUE(out.SetFormat(1, 16, 8000));
       // No time passes: after 151 writes 48,320 bytes lie ahead of the cursor.
       for (int i = 0; i < 151; ++i) f.Write(160 * i, 160);
       EXPECT_EQ(f.MarkKinds({Kind::kPlay, Kind::kStop}), std::vector<Kind>{Kind::kPlay});
       // The write at i = 151 finds more than three seconds (48,000 bytes) queued, stops the
       // buffer and, with the seven after it, makes a new pre-roll, so play resumes at counter
       // sample 151 * 160.
       for (int i = 151; i < 159; ++i) f.Write(160 * i, 160);
       EXPECT_EQ(f.MarkKinds({Kind::kPlay, Kind::kStop}),
                 (std::vector<Kind>{Kind::kPlay, Kind::kStop, Kind::kPlay}));
       clock.AdvanceMs(160);
       ExpectCounterFrom(sound_test::PlayedSamples(f.Log()), 151 * 160, 1280);  // the new pre-roll
     }},
    {"AnOvertakenCursorStopsTheBuffer",
     [](AudioOutTest& f, AudioOut& out, plat::VirtualClock& clock, plat::SoundTesting&) {
       ASSERT_TRUE(out.SetFormat(1, 16, 8000));
       // A buffer that is not playing counts as underrun.
       EXPECT_TRUE(out.CheckUnderrun());  // not playing
       for (int i = 0; i < 8; ++i) f.Write(160 * i, 160);
       clock.AdvanceMs(150);
       EXPECT_FALSE(out.CheckUnderrun());  // 2,400 of 2,560 bytes played
       clock.AdvanceMs(20);
       // 170 ms at 16 bytes a millisecond is 2,720 bytes, 160 past the 2,560 written.
       EXPECT_TRUE(out.CheckUnderrun());  // 160 bytes past the last written one
       EXPECT_EQ(f.MarkKinds({Kind::kPlay, Kind::kStop}), (std::vector<Kind>{Kind::kPlay, Kind::kStop}));
       clock.AdvanceMs(500);
       // 2,720 bytes are 1,360 samples: the 160 bytes of silence before the stop are logged,
       // nothing after it.
       EXPECT_EQ(sound_test::PlayedSamples(f.Log()).size(), 1360u);  // silent after the stop
     }},
    {"VolumeBeforeAnyBufferTakesEffectOnTheNext",
     [](AudioOutTest& f, AudioOut& out, plat::VirtualClock& clock, plat::SoundTesting&) {
       int32_t v = 1;
       EXPECT_TRUE(out.GetVolume(&v));
       EXPECT_EQ(v, 0);
       // A volume set before any buffer exists is stored and applied to the buffer SetFormat
       // creates.
       EXPECT_TRUE(out.SetVolume(-1500));
       EXPECT_TRUE(out.GetVolume(&v));
       EXPECT_EQ(v, -1500);
       EXPECT_FALSE(out.GetVolume(nullptr));
       ASSERT_TRUE(out.SetFormat(1, 16, 8000));
       for (int i = 0; i < 8; ++i) f.Write(160 * i, 160);
       clock.AdvanceMs(10);
       const auto played = sound_test::PlayedSamples(f.Log());
       ASSERT_FALSE(played.empty());
       EXPECT_EQ(played[0].volume, -1500);
       EXPECT_TRUE(out.SetVolume(-200));
       clock.AdvanceMs(10);
       EXPECT_EQ(sound_test::PlayedSamples(f.Log()).back().volume, -200);
       EXPECT_FALSE(out.SetVolume(-20000));  // the buffer refuses it; the volume stays
       EXPECT_TRUE(out.GetVolume(&v));
       EXPECT_EQ(v, -200);
     }},
    {"StopInPreRollOnlyResetsTheOffsets",
     [](AudioOutTest& f, AudioOut& out, plat::VirtualClock& clock, plat::SoundTesting&) {
       ASSERT_TRUE(out.SetFormat(1, 16, 8000));
       for (int i = 0; i < 5; ++i) f.Write(160 * i, 160);
       out.Stop();
       // The buffer never played, so Stop issues no Stop mark.
       EXPECT_TRUE(f.MarkKinds({Kind::kStop}).empty());
       // The offsets start again from zero, so the five earlier writes count for nothing: seven
       // more writes are still short of the pre-roll and play begins with counter sample 1000.
       for (int i = 0; i < 7; ++i) f.Write(1000 + 160 * i, 160);
       EXPECT_TRUE(f.MarkKinds({Kind::kPlay}).empty()) << "a fresh pre-roll of eight writes";
       f.Write(1000 + 7 * 160, 160);
       clock.AdvanceMs(160);
       ExpectCounterFrom(sound_test::PlayedSamples(f.Log()), 1000, 1280);
     }},
    {"AFailedCreateIsReportedAndTheSameFormatTriesAgain",
     [](AudioOutTest& f, AudioOut& out, plat::VirtualClock&, plat::SoundTesting& t) {
       plat::SoundFaults faults;
       faults.createSoundBuffer = true;
       t.SetFaults(faults);
       EXPECT_FALSE(out.SetFormat(1, 16, 8000));
       f.Write(0, 160);  // dropped: no buffer
       // The failed format is not kept as current, so the same format is tried again rather than
       // skipped.
       EXPECT_FALSE(out.SetFormat(1, 16, 8000));
       t.SetFaults({});
       EXPECT_TRUE(out.SetFormat(1, 16, 8000));
       // The failed attempts left no buffer behind; only the successful one counts.
       EXPECT_EQ(t.NullBuffers(), 1u);
       AudioOut noWindow;
       EXPECT_FALSE(noWindow.SetFormat(1, 16, 8000));
     }},
    {"AFailedLockMovesTheWriteOffsetOnRoundTheEnd",
     [](AudioOutTest& f, AudioOut& out, plat::VirtualClock& clock, plat::SoundTesting& t) {
       ASSERT_TRUE(out.SetFormat(1, 16, 8000));
       f.Write(0, 1000);  // 2,000 bytes of pre-roll
       plat::SoundFaults faults;
       faults.lock = true;
       t.SetFaults(faults);
       // The lost 63,000 bytes still move the offset: 2,000 + 63,000 wraps round 64,000 to 1,000.
       f.Write(50000, 31500);  // 63,000 bytes, lost: the offset goes to 1,000, still pre-roll
       t.SetFaults({});
       EXPECT_TRUE(f.MarkKinds({Kind::kPlay}).empty());
       f.Write(90000, 1000);  // at 1,000: now 3,000 bytes, and playing
       clock.AdvanceMs(200);
       const auto played = sound_test::PlayedSamples(f.Log());
       // 200 ms is 3,200 bytes, 1,600 samples: 500 from the first write (bytes 0-1,000), 1,000
       // from the last write, then 100 of silence past byte 3,000.
       ASSERT_EQ(played.size(), 1600u);
       ExpectCounterFrom(played, 0, 500);
       ExpectCounterFrom({played.begin() + 500, played.begin() + 1500}, 90000, 1000);
       for (size_t i = 1500; i < played.size(); ++i) ASSERT_EQ(played[i].value, 0) << i;
     }},
    {"AWriteAfterAStallOfAnyLengthRestartsThePreRoll",
     [](AudioOutTest& f, AudioOut& out, plat::VirtualClock& clock, plat::SoundTesting&) {
       ASSERT_TRUE(out.SetFormat(1, 16, 8000));
       for (int k = 0; k < 20; ++k) {
         f.Write(320 * k, 320);
         clock.AdvanceMs(40);
       }
       // The clock is now at 8,600 ms; 8,480 ms of play from 120 ms is 135,680 bytes, two laps and
       // 7,680, a cursor inside the 12,800 written bytes, yet the next write still stops the
       // buffer.
       clock.AdvanceMs(8000 - 200);  // two laps and then some: the cursor stands near where it was
       const size_t before = sound_test::PlayedSamples(f.Log()).size();
       f.Write(6400, 320);
       EXPECT_EQ(f.MarkKinds({Kind::kPlay, Kind::kStop}), (std::vector<Kind>{Kind::kPlay, Kind::kStop}));
       for (int k = 1; k < 4; ++k) {
         clock.AdvanceMs(40);
         f.Write(6400 + 320 * k, 320);
       }
       clock.AdvanceMs(160);
       const auto played = sound_test::PlayedSamples(f.Log());
       ExpectCounterFrom({played.begin() + before, played.end()}, 6400, 1280);
       // The write at 8,600 ms starts a new pre-roll that the fourth write completes at 8,720 ms,
       // 120 ms later.
       EXPECT_EQ(played[before].ns, (800 + 7800 + 120) * kMs);  // within the pre-roll of its write
     }},
};

// Names each instantiated test after its case.
INSTANTIATE_TEST_SUITE_P(Table, AudioOutCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
