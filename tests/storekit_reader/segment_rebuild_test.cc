// Files whose recording never closed: the index rebuilt from the last complete
// 'x' block and its back links, chance heads inside payloads, broken chains,
// and a file cut at every byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "storekit_reader/support/segment_fixture.h"

namespace zorv::test {
namespace {

class Rebuild : public SegmentTest {
 protected:
  void Record(const ScriptOptions& o, BlockRule rule = BlockRule::kSplitAtRecord) {
    script_ = MakeScript(o);
    maker_ = StreamFileMaker(rule);
    for (const ScriptFrame& f : script_) maker_.AddFrame(f.bytes);
  }

  // The frames of the blocks that lie wholly within the first `length` bytes.
  std::vector<ScriptFrame> FramesWithin(size_t length) const {
    size_t complete = 0;
    while (complete < maker_.Blocks().size() &&
           maker_.Blocks()[complete].offset + maker_.Blocks()[complete].length <= length) {
      ++complete;
    }
    return Indexed(script_, maker_, complete);
  }

  std::vector<ScriptFrame> script_;
  StreamFileMaker maker_;
};

TEST_F(Rebuild, AnUnclosedFileReadsEveryFrameOfItsCompleteBlocks) {
  ScriptOptions o;
  o.seconds = 5;
  o.eventEveryFrames = 10;
  Record(o);
  const Bytes& b = maker_.Unclosed();
  ASSERT_EQ(Open(Write("live.264", b)), ZORV_OK);
  EXPECT_TRUE(seg_.SecondIndexLoaded());  // rebuilt at open
  const std::vector<ScriptFrame> frames = FramesWithin(b.size());
  ASSERT_EQ(seg_.BlockCount(), maker_.Blocks().size());
  // The first time stamp is the earliest key picture's; the last that of the
  // last video record of the last complete block.
  const std::vector<ScriptFrame> v = VideoOnly(frames);
  EXPECT_EQ(seg_.FirstTimeStamp(), v.front().timeStamp);
  EXPECT_EQ(seg_.LastTimeStamp(), v.back().timeStamp);
  EXPECT_EQ(seg_.LargestBlock(), std::max_element(maker_.Blocks().begin(), maker_.Blocks().end(),
                                                  [](auto& x, auto& y) { return x.length < y.length; })
                                     ->length);
  EXPECT_EQ(ReadAll(), Forward(frames, false));
  // Without mid-file 'w' chunks there are no events to find.
  EXPECT_EQ(seg_.LoadEventIndex(), ZORV_ERR_GENERAL);
  EXPECT_EQ(seg_.LoadEventIndex(), ZORV_ERR_GENERAL);
}

TEST_F(Rebuild, AFileCutInItsLastBlockIsIndexedFromTheBlockBefore) {
  ScriptOptions o;
  Record(o);
  const Bytes closed = maker_.Finish();
  const WrittenBlock last = maker_.Blocks().back();
  const Bytes cut(closed.begin(), closed.begin() + last.offset + last.length - 1);
  ASSERT_EQ(Open(Write("cut.264", cut)), ZORV_OK);
  EXPECT_EQ(seg_.BlockCount(), maker_.Blocks().size() - 1);
  EXPECT_EQ(ReadAll(), Forward(FramesWithin(cut.size()), false));
}

// Audio whose payload holds a head that looks like an 'x' block.
Bytes AudioWithChanceHead(uint32_t ts, const Bytes& head) {
  return MakeFrame(ZORV_KIND_AUDIO, ts,
                   {{0xC0, WithPrefix(WithPrefix({0, 0, 1, 0x1A, 0xC0, 0x11}, head), NoiseBytes(3, 20))}});
}

TEST_F(Rebuild, AChanceBlockHeadInAudioDoesNotMakeTheFileUnreadable) {
  ScriptOptions o;
  Record(o);
  // After the last complete block, as a live recorder leaves it: a head of
  // "block 5" with no back link, and one with a back link into nowhere.
  Bytes noLink(16, 0), badLink(16, 0);
  format::StoreBlockHeader(noLink.data(), format::MakeBlockHeader(0, 0, 5, 0));
  format::StoreBlockHeader(badLink.data(), format::MakeBlockHeader(28, 0x10, 3, 0));
  const uint32_t ts = script_.back().timeStamp + 10;
  maker_.AddFrame(AudioWithChanceHead(ts, noLink));
  maker_.AddFrame(AudioWithChanceHead(ts + 10, badLink));
  const Bytes& b = maker_.Unclosed();
  ASSERT_EQ(Open(Write("chance.264", b)), ZORV_OK);
  EXPECT_EQ(seg_.BlockCount(), maker_.Blocks().size());
  EXPECT_EQ(ReadAll(), Forward(FramesWithin(b.size()), false));
}

TEST_F(Rebuild, ABrokenChainFallsBackToAnEarlierCompleteChain) {
  ScriptOptions o;
  o.seconds = 4;
  Record(o);
  Bytes b = maker_.Unclosed();
  ASSERT_GE(maker_.Blocks().size(), 3u);
  // Block 1 claims another number: blocks 2 and 1 cannot be chained to 0.
  StoreLE16(b.data() + maker_.Blocks()[1].offset + 12, 7);
  ASSERT_EQ(Open(Write("chain.264", b)), ZORV_OK);
  EXPECT_EQ(seg_.BlockCount(), 1u);
  EXPECT_EQ(ReadAll(), Forward(Indexed(script_, maker_, 1), false));
}

TEST_F(Rebuild, NothingChainsToBlockZero) {
  ScriptOptions o;
  o.seconds = 2;
  Record(o);
  Bytes b = maker_.Unclosed();
  ASSERT_EQ(maker_.Blocks().size(), 1u);
  StoreLE16(b.data() + maker_.Blocks()[0].offset + 12, 1);  // "block 1" without a back link
  EXPECT_EQ(Open(Write("nochain.264", b)), ZORV_ERR_NOT_OPEN);
}

TEST_F(Rebuild, ASecondOfMoreThan340RecordsIsRefusedWhenClosedAndSkippedWhenRebuilt) {
  ScriptOptions o;
  o.seconds = 2;
  Record(o);
  // A frozen clock: 400 audio records in one second, then video again.
  const uint32_t t = script_.back().timeStamp;
  for (uint32_t i = 0; i < 400; ++i) {
    maker_.AddFrame(MakeFrame(ZORV_KIND_AUDIO, t + 1, {{0xC0, {0, 0, 1, 0x1A, 0xC0, 1}}}));
  }
  const size_t before = maker_.Blocks().size();
  ScriptOptions later = o;
  later.baseTime = t + 2000;
  later.seconds = 2;
  for (const ScriptFrame& f : MakeScript(later)) maker_.AddFrame(f.bytes);
  ASSERT_GT(maker_.Blocks().size(), before + 1);
  ASSERT_GT(maker_.Blocks()[before].length, 4096u);
  const Bytes unclosed = maker_.Unclosed();
  EXPECT_EQ(Open(Write("closed.264", maker_.Finish())), ZORV_ERR_NOT_OPEN);
  // Unclosed, the chain through the long block is broken; the blocks before
  // it still read.
  ASSERT_EQ(Open(Write("live.264", unclosed)), ZORV_OK);
  EXPECT_EQ(seg_.BlockCount(), before);
}

TEST_F(Rebuild, TheLastMidFileEventChunkGivesTheEventsOfAnUnclosedFile) {
  // A key frame, then more than a minute of audio and events: after 60 s each
  // record is followed by a 'w' chunk of all events so far.
  ScriptOptions o;
  o.seconds = 1;
  o.audio = false;
  Record(o);
  const uint32_t t0 = script_.front().timeStamp;
  for (uint32_t ms = 1000; ms <= 62000; ms += 500) {
    maker_.AddFrame(MakeFrame(ZORV_KIND_AUDIO, t0 + ms, {{0xC0, {0, 0, 1, 0x1A, 0xC0, 1, 2}}}));
    if (ms % 10000 == 0) maker_.AddFrame(MvFrame(0x61, t0 + ms, Bytes{0, 0, 0, 0, 1, 0, 0, 0}));
  }
  const size_t events = maker_.Events().size();
  // A video frame closes block 0; the checkpoints stop with it.
  maker_.AddFrame(MakeFrame(ZORV_KIND_VIDEO_NONKEY, t0 + 62200, {{ZORV_REC_PICTURE, {1, 2, 3}}}));
  ASSERT_EQ(maker_.Blocks().size(), 1u);
  // A chance 'w' head in the audio after the last chunk names entries past itself.
  Bytes chance(8 + 16, 0x33);
  format::StoreChunkHeader(chance.data(), format::MakeChunkHeader(format::kTagEvent, 1));
  const size_t before = maker_.Unclosed().size();
  maker_.AddFrame(AudioWithChanceHead(t0 + 62300, chance));
  ASSERT_EQ(maker_.Unclosed().size(), before + 50u) << "no chunk after the chance head";
  ASSERT_EQ(Open(Write("events.264", maker_.Unclosed())), ZORV_OK);
  ASSERT_EQ(seg_.LoadEventIndex(), ZORV_OK);
  EXPECT_EQ(seg_.EventCount(), events);
}

// Every cut of a small closed file opens or fails cleanly: truncated at every
// byte offset, and zeroed from every byte offset on (the size kept, as a
// crash can leave a file whose last pages never reached the disk). One that
// keeps a complete block reads exactly the frames of its complete blocks.
TEST_F(Rebuild, CutAtEveryByteOffset) {
  ScriptOptions o;
  o.seconds = 2;
  o.keyPayload = 120;
  o.picturePayload = 30;
  o.audioPayload = 20;
  o.eventEveryFrames = 15;
  o.leadAudioMs = 20;  // split key groups as well
  Record(o);
  const Bytes full = maker_.Finish();
  const auto without = [&](std::pair<uint32_t, uint32_t> chunk) {
    Bytes b(full.begin(), full.begin() + chunk.first);
    b.insert(b.end(), full.begin() + chunk.first + chunk.second, full.end());
    return b;
  };
  const uint32_t yOffset = maker_.SecondChunk().first;
  const WrittenBlock first = maker_.Blocks().front();
  struct Variant {
    const char* name;
    Bytes file;
    size_t stride;
  } variants[] = {
      {"whole", full, 1},
      {"no 'y' chunk", without(maker_.SecondChunk()), 4},
      {"no 'w' chunk", without(maker_.EventChunkSpan()), 4},
  };
  enum class Cut { kTruncated, kZeroed };
  const std::string path = PathOf("trunc.264");
  for (const Variant& v : variants) {
    for (const Cut cut : {Cut::kTruncated, Cut::kZeroed}) {
      SCOPED_TRACE(std::string(v.name) + (cut == Cut::kTruncated ? ", truncated" : ", zeroed"));
      WriteFileBytes(path, v.file);
      // Cuts go down from the end, so each zeroes a few more bytes in place.
      std::fstream zeroing(path, std::ios::binary | std::ios::in | std::ios::out);
      for (size_t at = v.file.size() + 1; at-- > 0;) {
        if (at % v.stride != 0 && at != v.file.size()) continue;
        // The bytes that are as written: zeros that were there stay what they were.
        size_t kept = at;
        if (cut == Cut::kTruncated) {
          std::filesystem::resize_file(path, at);
        } else {
          const std::string zeros(std::min(v.stride, v.file.size() - at), '\0');
          zeroing.seekp(static_cast<std::streamoff>(at));
          zeroing.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
          zeroing.flush();
          while (kept < v.file.size() && v.file[kept] == 0) ++kept;
        }
        ZORVFileSegment seg;
        const int rc = Open(seg, path);
        if (kept < first.offset + first.length) {
          EXPECT_NE(rc, ZORV_OK) << at;
          continue;
        }
        ASSERT_EQ(rc, ZORV_OK) << at;
        const std::vector<Step> all = ReadAll(seg);
        const std::vector<Step> expected = Forward(FramesWithin(std::min(kept, size_t{yOffset})), false);
        ASSERT_EQ(all.size(), expected.size()) << at;
        ASSERT_TRUE(all == expected) << at;
        // Every other mode runs into no fault either (a sample of the cuts, to
        // keep the sanitizer run short).
        if (at % 4 != 0) continue;
        seg.SetReadOrder(0);
        for (int i = 0; i < 40; ++i) Next(seg);
        seg.SetReadKeyFrame(1);
        ReadAll(seg);
        seg.SetPosition(seg.Duration() / 2);
        seg.SetReadOrder(1);
        ReadAll(seg);
        seg.LoadEventIndex();
      }
    }
  }
}

// The recorder's golden file (tests/fixtures/stream), truncated at every byte
// and zeroed from every byte on. The frames expected of a cut are those whose
// records all lie in its complete blocks, worked out from the file's own index.
TEST_F(Rebuild, TheGoldenFileCutAtEveryByte) {
  const std::string golden = std::string(ZORV_FIXTURES) + "/stream/golden_3s.stream";
  if (!std::filesystem::exists(golden)) GTEST_SKIP() << "no golden file in this tree";
  Bytes full(std::filesystem::file_size(golden));
  {
    std::ifstream in(golden, std::ios::binary);
    in.read(reinterpret_cast<char*>(full.data()), static_cast<std::streamsize>(full.size()));
  }
  ZORV_FILE_TAIL tail{};
  ASSERT_EQ(format::FindTail(full.data() + full.size(), full.size(), tail), format::TailForm::kFull);
  uint32_t blocks = 0;
  const uint8_t* y = full.data() + tail.secondOffset;
  ASSERT_TRUE(format::ParseChunk(y, full.size() - tail.secondOffset, format::kTagSecond, &blocks));
  // For each frame in file order, the end of the block holding its last record.
  std::vector<uint64_t> frameNeeds;
  bool inGroup = false;
  for (uint32_t b = 0; b < blocks; ++b) {
    const ZORV_SECOND_ENTRY se = format::SecondEntryAt(y, b);
    ZORV_BLOCK_HEADER head{};
    ASSERT_TRUE(format::ParseBlock(full.data() + se.blockOffset, se.blockLength, head));
    for (size_t i = 0; i < head.entryCount; ++i) {
      const uint8_t type = format::RecordType(format::BlockEntryAt(full.data() + se.blockOffset, i).nalWord);
      inGroup = type == ZORV_REC_LEAD0 || type == ZORV_REC_LEAD1;
      if (!inGroup) frameNeeds.push_back(uint64_t{se.blockOffset} + se.blockLength);
    }
  }
  const std::string path = Write("golden.264", full);
  ASSERT_EQ(Open(path), ZORV_OK);
  std::vector<Step> all = ReadAll();
  ASSERT_EQ(all.back().rc, ZORV_ERR_END);
  all.pop_back();
  ASSERT_EQ(all.size(), frameNeeds.size());
  seg_.Close();
  for (const bool zeroed : {false, true}) {
    SCOPED_TRACE(zeroed ? "zeroed" : "truncated");
    WriteFileBytes(path, full);
    std::fstream zeroing(path, std::ios::binary | std::ios::in | std::ios::out);
    for (size_t at = full.size(); at-- > 0;) {
      size_t kept = at;  // zeros that were there stay what they were
      if (zeroed) {
        zeroing.seekp(static_cast<std::streamoff>(at));
        zeroing.put('\0');
        zeroing.flush();
        while (kept < full.size() && full[kept] == 0) ++kept;
      } else {
        std::filesystem::resize_file(path, at);
      }
      ZORVFileSegment seg;
      const int rc = Open(seg, path);
      if (kept < frameNeeds.front()) {
        EXPECT_NE(rc, ZORV_OK) << at;
        continue;
      }
      ASSERT_EQ(rc, ZORV_OK) << at;
      std::vector<Step> expected;
      for (size_t k = 0; k < all.size() && frameNeeds[k] <= kept; ++k) expected.push_back(all[k]);
      expected.push_back({ZORV_ERR_END, {}, 0});
      ASSERT_TRUE(ReadAll(seg) == expected) << at;
    }
  }
}

}  // namespace
}  // namespace zorv::test
