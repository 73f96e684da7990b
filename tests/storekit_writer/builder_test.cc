// StreamFileBuilder on its own, without threads: the block and checkpoint
// rules, and the limits that keep a file readable.
#include <gtest/gtest.h>

#include "SDK/storekit/writer/stream_file_builder.h"
#include "storekit_writer/scratch_path.h"
#include "storekit_writer/whole_file.h"
#include "storekit_writer/test_frames.h"

namespace {

using namespace zorv::test;
using zorv::writer::FileLimits;
using zorv::writer::StreamFileBuilder;
using Result = StreamFileBuilder::Result;
namespace fmt = zorv::format;

class BuilderTest : public ::testing::Test {
 protected:
  void Open(FileLimits limits = {}) {
    path_ = ScratchPath("stream");
    builder_ = StreamFileBuilder::Create(path_.c_str(), limits);
    ASSERT_TRUE(builder_);
  }
  // The builder takes the frame's payloads where they lie: they go out before
  // the frame does.
  Result Write(const Bytes& frame) {
    const Result r = builder_->WriteFrame(frame.data(), frame.size());
    EXPECT_TRUE(builder_->Emit() || r == Result::kIoError);
    return r;
  }
  ParsedFile Close() {
    EXPECT_TRUE(builder_->Finish());
    file_ = ReadWholeFile(path_);
    ParsedFile parsed;
    const std::string err = ParseClosedFile(file_, parsed);
    EXPECT_EQ(err, "");
    for (const ParsedBlock& b : parsed.blocks) EXPECT_LE(fmt::BlockLength(b.entries.size()), 4096u);
    return parsed;
  }
  // Offsets of the 'w' heads that stand between the payloads (not the closing one).
  std::vector<size_t> Checkpoints(const ParsedFile& parsed) const {
    std::vector<size_t> found;
    uint32_t count = 0;
    for (size_t pos = 0; pos + 8 <= parsed.tail.secondOffset; ++pos) {
      if (fmt::ParseChunk(file_.data() + pos, file_.size() - pos, fmt::kTagEvent, &count)) {
        found.push_back(pos);
      }
    }
    return found;
  }

  std::string path_;
  std::unique_ptr<StreamFileBuilder> builder_;
  FileBytes file_;
};

TEST_F(BuilderTest, AudioOnlyRecordingClosesABlockEachSecond) {
  Open();
  for (uint32_t ts = 0; ts < 10000; ts += 20) ASSERT_EQ(Write(AudioFrame(ts)), Result::kWritten);
  const ParsedFile f = Close();
  ASSERT_EQ(f.blocks.size(), 10u);
  for (size_t c = 0; c < f.blocks.size(); ++c) {
    for (const auto& e : f.blocks[c].entries) EXPECT_EQ(e.timeStamp == 0 ? 0 : (e.timeStamp - 1) / 1000, c);
  }
  // No picture, no duration: the last time stamp is the first.
  EXPECT_EQ(f.tail.firstTimeStamp, 0u);
  EXPECT_EQ(f.tail.lastTimeStamp, 0u);
}

// The last time stamp starts as T0, whatever the first frame, so that a file
// of one picture, or audio and one picture, has a duration of 0.
TEST_F(BuilderTest, TheLastTimeStampStartsAtTheFirst) {
  Open();
  ASSERT_EQ(Write(AudioFrame(700)), Result::kWritten);
  ASSERT_EQ(Write(AudioFrame(740)), Result::kWritten);
  const ParsedFile audioOnly = Close();
  EXPECT_EQ(audioOnly.tail.firstTimeStamp, 700u);
  EXPECT_EQ(audioOnly.tail.lastTimeStamp, 700u);
  Open();
  ASSERT_EQ(Write(KeyFrame(900)), Result::kWritten);
  ASSERT_EQ(Write(AudioFrame(950)), Result::kWritten);
  const ParsedFile onePicture = Close();
  EXPECT_EQ(onePicture.tail.firstTimeStamp, 900u);
  EXPECT_EQ(onePicture.tail.lastTimeStamp, 900u);
}

TEST_F(BuilderTest, FrozenClockClosesBlocksAt340Entries) {
  Open();
  ASSERT_EQ(Write(KeyFrame(500)), Result::kWritten);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Write(NonKeyFrame(500)), Result::kWritten);
  // A single frame of 400 records is split at 340 too.
  std::vector<Record> many(400, Record{0xB5, Bytes(3, 1)});
  ASSERT_EQ(Write(MakeFrame(ZORV_KIND_VIDEO_NONKEY, 500, many)), Result::kWritten);
  ASSERT_EQ(Write(NonKeyFrame(1600)), Result::kWritten);
  const ParsedFile f = Close();
  size_t total = 0;
  for (const auto& b : f.blocks) {
    EXPECT_LE(b.entries.size(), 340u);
    total += b.entries.size();
  }
  EXPECT_EQ(total, 3u + 1000 + 400 + 1);
  EXPECT_EQ(f.blocks.front().entries.size(), 3u + 337);  // the key group and 337 pictures
}

// Audio on a clock of its own, behind or ahead of the pictures: once the file
// has pictures, audio closes no block, so the blocks stay one per second of
// the pictures' clock.
TEST_F(BuilderTest, AudioOnAnotherClockClosesNoBlockOnceThereArePictures) {
  for (const int32_t shift : {-15000, 8000}) {
    SCOPED_TRACE(shift);
    Open();
    for (uint32_t ts = 100000; ts < 120000; ts += 40) {
      const uint32_t rel = ts - 100000;
      const bool key = rel == 0 || (rel > 1000 && rel % 1000 == 40);  // one in each second of the grid
      ASSERT_EQ(Write(key ? KeyFrame(ts) : NonKeyFrame(ts)), Result::kWritten);
      ASSERT_EQ(Write(AudioFrame(ts + 20 + static_cast<uint32_t>(shift))), Result::kWritten);
    }
    const ParsedFile f = Close();
    ASSERT_EQ(f.blocks.size(), 20u);
    for (size_t c = 0; c < f.blocks.size(); ++c) {
      EXPECT_EQ(f.seconds[c].keyPictures, 1u) << c;
      for (const auto& e : f.blocks[c].entries) {
        if (fmt::RecordType(e.nalWord) == 0xC1) continue;
        EXPECT_EQ(e.timeStamp == 100000 ? 0 : (e.timeStamp - 100001) / 1000, c);
      }
    }
  }
}

// Audio alone closes a block each second of its own clock; the first picture
// then starts the grid on its own second, without empty blocks for the
// difference of the clocks.
TEST_F(BuilderTest, TheFirstPictureAfterAudioAloneStartsTheGridOnItsSecond) {
  Open();
  for (uint32_t ts = 0; ts < 3000; ts += 20) ASSERT_EQ(Write(AudioFrame(ts)), Result::kWritten);
  for (uint32_t ts = 20040; ts < 22000; ts += 40) {
    ASSERT_EQ(Write(ts % 1000 == 40 ? KeyFrame(ts) : NonKeyFrame(ts)), Result::kWritten);
    ASSERT_EQ(Write(AudioFrame(ts - 17000)), Result::kWritten);
  }
  const ParsedFile f = Close();
  ASSERT_EQ(f.blocks.size(), 5u);  // seconds 0, 1, 2 of audio, then 20 and 21
  EXPECT_EQ(fmt::RecordType(f.blocks[3].entries[0].nalWord), 0xA0);
  EXPECT_EQ(f.blocks[3].entries[0].timeStamp, 20040u);
  EXPECT_EQ(f.blocks[4].entries[0].timeStamp, 21040u);
}

// A frame that would take a block past 340 entries opens the next block, so
// that a key group stays whole even while the clock stands still.
TEST_F(BuilderTest, FrozenClockKeepsKeyGroupsWhole) {
  Open();
  ASSERT_EQ(Write(KeyFrame(500)), Result::kWritten);
  for (int i = 0; i < 336; ++i) ASSERT_EQ(Write(NonKeyFrame(500)), Result::kWritten);
  ASSERT_EQ(Write(KeyFrame(500)), Result::kWritten);  // 339 + 3 would pass 340
  ASSERT_EQ(Write(NonKeyFrame(1600)), Result::kWritten);
  const ParsedFile f = Close();
  ASSERT_EQ(f.blocks.size(), 3u);
  EXPECT_EQ(f.blocks[0].entries.size(), 339u);
  ASSERT_EQ(f.blocks[1].entries.size(), 3u);
  EXPECT_EQ(fmt::RecordType(f.blocks[1].entries[0].nalWord), 0xA0);
  EXPECT_EQ(fmt::RecordType(f.blocks[1].entries[2].nalWord), 0xB1);
  EXPECT_EQ(f.seconds[1].keyPictures, 1u);
}

// Only the last block of a file may be empty: a gap in the time stamps
// closes the open block and goes on in the next one.
TEST_F(BuilderTest, GapsLeaveNoEmptyBlockInTheMiddle) {
  Open();
  ASSERT_EQ(Write(KeyFrame(10000)), Result::kWritten);
  ASSERT_EQ(Write(NonKeyFrame(10500)), Result::kWritten);
  ASSERT_EQ(Write(KeyFrame(14200)), Result::kWritten);  // no video for 3.7 s
  ASSERT_EQ(Write(NonKeyFrame(14900)), Result::kWritten);
  ASSERT_EQ(Write(NonKeyFrame(15001)), Result::kWritten);  // closes the second block
  const ParsedFile f = Close();
  ASSERT_EQ(f.blocks.size(), 3u);
  EXPECT_EQ(f.blocks[0].entries.size(), 4u);
  EXPECT_EQ(f.blocks[1].entries.size(), 4u);
  EXPECT_EQ(f.blocks[1].entries[0].timeStamp, 14200u);
  EXPECT_EQ(f.seconds[1].keyPictures, 1u);
  EXPECT_EQ(f.blocks[2].entries.size(), 1u);
  EXPECT_EQ(f.tail.lastTimeStamp, 15001u);
}

TEST_F(BuilderTest, LongJumpsStartTheNextBlockWithoutFillers) {
  Open();
  uint32_t ts = 5000;
  auto second = [&](int frames) {
    ASSERT_EQ(Write(KeyFrame(ts)), Result::kWritten);
    for (int i = 1; i < frames; ++i) ASSERT_EQ(Write(NonKeyFrame(ts += 40)), Result::kWritten);
    ts += 40;
  };
  second(25);
  ts += 20 * 60 * 1000;  // 20 minutes forwards
  second(25);
  ts -= 3600 * 1000;  // an hour backwards, before T0
  second(25);
  ts += 3600 * 1000 + 20000;
  second(25);
  const ParsedFile f = Close();
  EXPECT_LE(f.blocks.size(), 8u);
  for (const auto& b : f.blocks) EXPECT_LE(b.entries.size(), 28u);
}

TEST_F(BuilderTest, KeyGroupThatCrossesASecondOpensTheNextBlockWhole) {
  Open();
  ASSERT_EQ(Write(KeyFrame(0)), Result::kWritten);
  ASSERT_EQ(Write(AudioFrame(990)), Result::kWritten);
  ASSERT_EQ(Write(KeyFrame(1001)), Result::kWritten);
  const ParsedFile f = Close();
  ASSERT_EQ(f.blocks.size(), 2u);
  ASSERT_EQ(f.blocks[1].entries.size(), 3u);
  EXPECT_EQ(fmt::RecordType(f.blocks[1].entries[0].nalWord), 0xA0);
  EXPECT_EQ(fmt::RecordType(f.blocks[1].entries[2].nalWord), 0xB1);
  EXPECT_EQ(fmt::RecordType(f.blocks[0].entries.back().nalWord), 0xC1);
}

struct CheckpointCase {
  const char* name;
  bool video;
  bool jumps;
};

class CheckpointTest : public BuilderTest, public ::testing::WithParamInterface<CheckpointCase> {};

TEST_P(CheckpointTest, OncePerMinuteOfStreamTime) {
  Open();
  const CheckpointCase& c = GetParam();
  uint32_t ts = 1000;
  for (int step = 0; step < 4 * 60 * 25; ++step) {  // four minutes at 40 ms
    if (c.jumps && step % 1500 == 700) ts -= 30 * 60 * 1000;  // the clock goes back 30 min
    if (step % 250 == 100) {
      ASSERT_EQ(Write(EventFrame(ts)), Result::kWritten);
    }
    if (c.video) {
      ASSERT_EQ(Write(step % 25 == 0 ? KeyFrame(ts) : NonKeyFrame(ts)), Result::kWritten);
    } else {
      ASSERT_EQ(Write(AudioFrame(ts)), Result::kWritten);
    }
    ts += 40;
  }
  const ParsedFile f = Close();
  EXPECT_EQ(f.events.size(), 24u);
  const std::vector<size_t> heads = Checkpoints(f);
  // After one, two and three minutes; not after every record, not never.
  ASSERT_EQ(heads.size(), 3u);
  for (size_t i = 0; i < heads.size(); ++i) {
    uint32_t count = 0;
    ASSERT_TRUE(fmt::ParseChunk(file_.data() + heads[i], file_.size() - heads[i], fmt::kTagEvent, &count));
    EXPECT_EQ(count, 6 * (i + 1));  // all entries so far
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, CheckpointTest,
                         ::testing::Values(CheckpointCase{"SteadyVideo", true, false},
                                           CheckpointCase{"AudioOnly", false, false},
                                           CheckpointCase{"JumpingClock", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BuilderTest, FileNeverPassesItsSizeLimitAndStaysReadable) {
  Open(FileLimits{6000, 0x10000});
  int refused = 0;
  for (uint32_t ts = 0; ts < 10000; ts += 40) {
    const Result r = Write(ts % 1000 == 0 ? KeyFrame(ts) : NonKeyFrame(ts));
    if (r == Result::kFull) ++refused;
  }
  EXPECT_GT(refused, 0);
  // Once full, nothing more goes in, however small.
  EXPECT_EQ(Write(AudioFrame(20000)), Result::kFull);
  const ParsedFile f = Close();
  EXPECT_LE(file_.size(), 6000u);
  EXPECT_GT(f.tail.recordCount, 0u);
}

TEST_F(BuilderTest, BlockNumbersNeverPassTheirLimit) {
  Open(FileLimits{0xFFFFFFFFu, 4});
  for (uint32_t ts = 0; ts < 10000; ts += 500) Write(KeyFrame(ts));
  const ParsedFile f = Close();
  EXPECT_EQ(f.blocks.size(), 4u);
}

TEST_F(BuilderTest, EmptyFileStaysEmpty) {
  Open();
  EXPECT_EQ(Write(NonKeyFrame(0)), Result::kDropped);
  EXPECT_TRUE(builder_->Empty());
  EXPECT_TRUE(builder_->Finish());
  EXPECT_TRUE(ReadWholeFile(path_).empty());
}

TEST_F(BuilderTest, MvOnlyFileHasAnEmptySecondIndex) {
  Open();
  ASSERT_EQ(Write(EventFrame(100)), Result::kWritten);
  const ParsedFile f = Close();
  EXPECT_TRUE(f.blocks.empty());
  EXPECT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.tail.firstTimeStamp, 0u);
  EXPECT_EQ(f.tail.lastTimeStamp, 0u);
}

}  // namespace
