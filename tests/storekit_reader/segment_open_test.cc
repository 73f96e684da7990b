// Opening stream file segments: paths, tails, the lazy 'y' and 'w' loads, what
// damaged or missing chunks lead to, picture files and raw reading.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "storekit_reader/support/segment_fixture.h"

namespace zorv::test {
namespace {

class Opening : public SegmentTest {
 protected:
  // A closed file of three seconds with a rule frame and events.
  Bytes Closed() {
    ScriptOptions o;
    o.ruleFrame = true;
    o.eventEveryFrames = 10;
    script_ = MakeScript(o);
    maker_ = StreamFileMaker();
    for (const ScriptFrame& f : script_) maker_.AddFrame(f.bytes);
    return maker_.Finish();
  }

  // Reads every frame forwards and checks it against the script.
  void ExpectAllFrames() {
    EXPECT_EQ(ReadAll(), Forward(Indexed(script_, maker_, maker_.Blocks().size()), false));
  }

  static Bytes Cut(const Bytes& b, size_t from, size_t length) {
    Bytes out(b.begin(), b.begin() + static_cast<long>(from));
    out.insert(out.end(), b.begin() + static_cast<long>(from + length), b.end());
    return out;
  }

  static Bytes WithTailField(Bytes b, size_t fieldOffset, uint32_t value) {
    StoreLE32(b.data() + b.size() - 88 + fieldOffset, value);
    return b;
  }

  std::vector<ScriptFrame> script_;
  StreamFileMaker maker_;
};

TEST_F(Opening, PathsAreCheckedAndCloseForgetsThePath) {
  EXPECT_EQ(seg_.SetPath(nullptr), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(seg_.SetPath("a.b"), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(seg_.SetPath(std::string(256, 'a').c_str()), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(seg_.SetPath(std::string(255, 'a').c_str()), ZORV_OK);
  EXPECT_EQ(seg_.Open(), ZORV_ERR_OPEN);  // no such file
  EXPECT_STREQ(seg_.Path(), "");        // a failed open closes the segment

  const std::string path = Write("ok.264", Closed());
  ASSERT_EQ(Open(path), ZORV_OK);
  EXPECT_EQ(seg_.Open(), ZORV_OK);  // already open
  EXPECT_EQ(seg_.Close(), ZORV_OK);
  EXPECT_STREQ(seg_.Path(), "");
  EXPECT_EQ(seg_.Open(), ZORV_ERR_OPEN);
  EXPECT_FALSE(seg_.IsOpen());
}

TEST_F(Opening, ShortFilesAndFilesWithoutAnyHead) {
  EXPECT_EQ(Open(Write("87.264", Bytes(87, 0))), ZORV_ERR_OPEN);
  EXPECT_EQ(Open(Write("88.264", Bytes(88, 0))), ZORV_ERR_GENERAL);  // no tail, no 'x' head
  EXPECT_EQ(Open(Write("empty.264", {})), ZORV_ERR_OPEN);
  std::filesystem::create_directory(PathOf("dir.264"));
  EXPECT_EQ(Open(PathOf("dir.264")), ZORV_ERR_OPEN);
}

TEST_F(Opening, TheTailGivesTheFileTimesAndTheIndexesLoadOnFirstNeed) {
  ASSERT_EQ(Open(Write("ok.264", Closed())), ZORV_OK);
  EXPECT_EQ(seg_.FirstTimeStamp(), script_[0].timeStamp);
  EXPECT_EQ(seg_.LastTimeStamp(), VideoOnly(script_).back().timeStamp);
  EXPECT_EQ(seg_.Duration(), seg_.LastTimeStamp() - seg_.FirstTimeStamp());
  EXPECT_EQ(seg_.LargestPayload(), 2062u);  // the rule record
  EXPECT_FALSE(seg_.SecondIndexLoaded());
  EXPECT_FALSE(seg_.EventIndexLoaded());
  ASSERT_EQ(seg_.SetPosition(0), ZORV_OK);
  EXPECT_TRUE(seg_.SecondIndexLoaded());
  EXPECT_EQ(seg_.BlockCount(), maker_.Blocks().size());
  ASSERT_EQ(seg_.LoadEventIndex(), ZORV_OK);
  ASSERT_EQ(seg_.EventCount(), maker_.Events().size());
  for (uint32_t i = 0; i < seg_.EventCount(); ++i) {
    EXPECT_EQ(seg_.EventEntry(i).offset, maker_.Events()[i].offset);
    EXPECT_EQ(seg_.EventEntry(i).value, maker_.Events()[i].value);
  }
  EXPECT_EQ(seg_.EventEntry(seg_.EventCount()).offset, 0u);  // past the end: nothing
}

TEST_F(Opening, TailValuesThatCannotBeAreRefused) {
  const Bytes good = Closed();
  EXPECT_EQ(Open(Write("blk.264", WithTailField(good, 28, 4097))), ZORV_ERR_NOT_OPEN);
  // The largest payload sizes the frame buffer: larger than the file, it is damage.
  EXPECT_EQ(Open(Write("pay.264", WithTailField(good, 24, static_cast<uint32_t>(good.size()) + 1))),
            ZORV_ERR_NOT_OPEN);
  EXPECT_EQ(Open(Write("pay2.264", WithTailField(good, 24, 0xFFFFFFFFu))), ZORV_ERR_NOT_OPEN);
}

TEST_F(Opening, AFileOfFourGibibytesOrMoreIsRefused) {
  // Sparse: only the tail is written.
  const Bytes good = Closed();
  const std::string path = PathOf("big.264");
  {
    std::ofstream out(path, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(0x100000000ull));
    out.write(reinterpret_cast<const char*>(good.data() + good.size() - 88), 88);
  }
  ASSERT_EQ(std::filesystem::file_size(path), 0x100000000ull + 88);
  EXPECT_EQ(Open(path), ZORV_ERR_OPEN);
  ZORVFileSegment picture;
  ASSERT_EQ(picture.SetPath(path.c_str()), ZORV_OK);
  EXPECT_EQ(picture.OpenPicture(), ZORV_ERR_OPEN);
}

TEST_F(Opening, TheShortTailIsTaken) {
  Bytes b = Closed();
  // Keep the first 36 bytes of the tail as the last 36 bytes of the file.
  b.resize(b.size() - 88 + 36);
  ASSERT_EQ(Open(Write("short.264", b)), ZORV_OK);
  const uint32_t eventLength = seg_.Tail().eventLength;  // a packed field: copied, not bound
  EXPECT_EQ(eventLength, 0u);
  ExpectAllFrames();
  // No 'w' fields: the event index is found by the scan.
  ASSERT_EQ(seg_.LoadEventIndex(), ZORV_OK);
  EXPECT_EQ(seg_.EventCount(), maker_.Events().size());
}

TEST_F(Opening, AShortTailNamingAnXBlockRebuildsFromIt) {
  Bytes b = Closed();
  const WrittenBlock last = maker_.Blocks().back();
  b.resize(last.offset + last.length);
  ZORV_FILE_TAIL t = format::MakeEmptyTail();
  t.tagWord = format::MakeTagWord(format::kTagTail, last.length);
  t.secondOffset = last.offset;
  Bytes tail(36);
  format::StoreShortTail(tail.data(), t);
  b.insert(b.end(), tail.begin(), tail.end());
  ASSERT_EQ(Open(Write("disk.264", b)), ZORV_OK);
  ExpectAllFrames();
  EXPECT_EQ(seg_.BlockCount(), maker_.Blocks().size());
}

TEST_F(Opening, ARemovedOrDamagedChunkIsIndexedAgain) {
  const Bytes good = Closed();
  const auto [yOffset, yLength] = maker_.SecondChunk();
  const auto [wOffset, wLength] = maker_.EventChunkSpan();
  Bytes yCountTooLarge = good;
  StoreLE32(yCountTooLarge.data() + yOffset + 4,
            format::MakeTagWord(format::kTagSecond, 1000));
  Bytes yOutside = WithTailField(good, 8, static_cast<uint32_t>(good.size()));
  struct Case {
    const char* name;
    Bytes file;
    bool events;  // whether the event index is still found
  } cases[] = {
      {"no tail", Bytes(good.begin(), good.end() - 88), true},
      {"no 'y' chunk", Cut(good, yOffset, yLength), true},
      {"no 'w' chunk", Cut(good, wOffset, wLength), false},
      {"'y' count past its chunk", yCountTooLarge, true},
      {"'y' offset past the file", yOutside, true},
      {"'w' offset past the file", WithTailField(good, 44, 0xFFFFFF00u), true},
      {"'w' length past the file", WithTailField(good, 40, 0x7FFFFFFFu), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seg_.Close();
    ASSERT_EQ(Open(Write("damaged.264", c.file)), ZORV_OK);
    ExpectAllFrames();
    if (c.events) {
      ASSERT_EQ(seg_.LoadEventIndex(), ZORV_OK);
      EXPECT_EQ(seg_.EventCount(), maker_.Events().size());
    } else {
      EXPECT_EQ(seg_.LoadEventIndex(), ZORV_ERR_GENERAL);
    }
  }
}

// A failed load leaves an index not loaded: once the file is mended under the
// open segment (or the recorder has written what was missing), the next need
// finds it.
TEST_F(Opening, AFailedIndexLoadIsTriedAgainAtTheNextNeed) {
  const Bytes b = Closed();
  const uint32_t yOffset = maker_.SecondChunk().first;
  const uint32_t wOffset = maker_.EventChunkSpan().first;
  Bytes broken = b;
  // Neither the 'y' chunk nor any 'x' head is left, nor any 'w' head.
  for (const WrittenBlock& blk : maker_.Blocks()) broken[blk.offset + 4] = 0;
  broken[yOffset + 4] = 0;
  broken[wOffset + 4] = 0;
  const std::string path = Write("broken.264", broken);
  ASSERT_EQ(Open(path), ZORV_OK);  // the tail alone opens it
  EXPECT_EQ(seg_.SetPosition(0), ZORV_ERR_GENERAL);
  EXPECT_EQ(Next().rc, ZORV_ERR_GENERAL);
  uint32_t count = 7;
  EXPECT_EQ(seg_.GetRuleCount(&count), ZORV_ERR_GENERAL);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  EXPECT_EQ(seg_.SetPosition(0), ZORV_OK);
  ExpectAllFrames();
  ASSERT_EQ(seg_.GetRuleCount(&count), ZORV_OK);
  EXPECT_EQ(count, maker_.Events().size());
}

TEST_F(Opening, ACountInABlockPastItsLengthIsAnInvalidIndex) {
  Bytes b = Closed();
  const WrittenBlock blk = maker_.Blocks()[1];
  StoreLE16(b.data() + blk.offset + 14, 300);  // more entries than the 'y' length holds
  ASSERT_EQ(Open(Write("count.264", b)), ZORV_OK);
  std::vector<Step> all = ReadAll();
  EXPECT_EQ(all.back().rc, ZORV_ERR_NOT_OPEN);
  // A 'y' entry of more than 4096 bytes, and one that names no 'x' head.
  Bytes big = Closed();
  StoreLE16(big.data() + maker_.SecondChunk().first + 8 + 8 * 1 + 4, 4100);
  seg_.Close();
  ASSERT_EQ(Open(Write("big.264", big)), ZORV_OK);
  EXPECT_EQ(ReadAll().back().rc, ZORV_ERR_NOT_OPEN);
  Bytes moved = Closed();
  StoreLE32(moved.data() + maker_.SecondChunk().first + 8 + 8 * 1, 100);
  seg_.Close();
  ASSERT_EQ(Open(Write("moved.264", moved)), ZORV_OK);
  EXPECT_EQ(ReadAll().back().rc, ZORV_ERR_NOT_OPEN);
  // A payload named past the end of the file is a read error.
  Bytes far = Closed();
  StoreLE32(far.data() + maker_.Blocks()[0].offset + 16 + 4, static_cast<uint32_t>(far.size()));
  seg_.Close();
  ASSERT_EQ(Open(Write("far.264", far)), ZORV_OK);
  EXPECT_EQ(Next().rc, ZORV_ERR_READ);
  // Named so by the last entry of a block: the frames before it come first.
  Bytes late = Closed();
  const WrittenBlock first = maker_.Blocks()[0];
  const uint16_t entries = LoadLE16(late.data() + first.offset + 14);
  StoreLE32(late.data() + first.offset + 16 + 12 * (entries - 1) + 4, static_cast<uint32_t>(late.size()));
  seg_.Close();
  ASSERT_EQ(Open(Write("late.264", late)), ZORV_OK);
  const std::vector<Step> steps = ReadAll();
  const std::vector<Step> whole = Forward(Indexed(script_, maker_, maker_.Blocks().size()), false);
  ASSERT_GT(steps.size(), entries / 2u);
  EXPECT_EQ(steps.back().rc, ZORV_ERR_READ);
  EXPECT_TRUE(std::equal(steps.begin(), steps.end() - 1, whole.begin()));
}

TEST_F(Opening, PicturesOpenForRawReadingOnly) {
  Bytes jpeg = NoiseBytes(5, 5000);
  jpeg[0] = 0xFF;
  jpeg[1] = 0xD8;
  const std::string path = Write("still.jpg", jpeg);
  ASSERT_EQ(seg_.SetPath(path.c_str()), ZORV_OK);
  ASSERT_EQ(seg_.OpenPicture(), ZORV_OK);
  EXPECT_FALSE(seg_.IsOpen());
  EXPECT_EQ(seg_.FileSize(), 5000u);
  EXPECT_EQ(seg_.SetReadOrder(0), ZORV_ERR_NOT_OPEN);
  EXPECT_EQ(seg_.SetPosition(0), ZORV_ERR_NOT_OPEN);
  EXPECT_EQ(Next().rc, ZORV_ERR_NOT_OPEN);
  Bytes got(6000);
  uint32_t n = 0;
  ASSERT_EQ(seg_.ReadBlock(got.data(), 3000, &n), ZORV_OK);
  EXPECT_EQ(n, 3000u);
  ASSERT_EQ(seg_.ReadBlock(got.data() + 3000, 3000, &n), ZORV_OK);
  EXPECT_EQ(n, 2000u);
  got.resize(5000);
  EXPECT_EQ(got, jpeg);
  ASSERT_EQ(seg_.ReadBlock(got.data(), 100, &n), ZORV_OK);  // at the end: 0 bytes
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(seg_.BlockSeek(4990), ZORV_OK);
  ASSERT_EQ(seg_.ReadBlock(got.data(), 100, &n), ZORV_OK);
  EXPECT_EQ(n, 10u);
  ZORVFileSegment none;
  EXPECT_EQ(none.ReadBlock(got.data(), 10, &n), ZORV_ERR_READ);
}

TEST_F(Opening, RawReadingOfAStreamFileSeesItGrow) {
  const Bytes b = Closed();
  const std::string path = Write("grow.264", b);
  ASSERT_EQ(Open(path), ZORV_OK);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write("abcd", 4);
  }
  ASSERT_EQ(seg_.BlockSeek(static_cast<uint32_t>(b.size())), ZORV_OK);
  char got[8] = {};
  uint32_t n = 0;
  ASSERT_EQ(seg_.ReadBlock(got, 8, &n), ZORV_OK);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(got, 4), "abcd");
}

}  // namespace
}  // namespace zorv::test
