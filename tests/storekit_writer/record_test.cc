// The writer through its exports: arguments, the file's first frame, stream
// families, saved rules, switching, the reported failures and the time span.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "ZORV_StoreKit.h"
#include "platform/clock/virtual_clock.h"
#include "storekit_writer/scratch_path.h"
#include "storekit_writer/whole_file.h"
#include "storekit_writer/test_frames.h"
#include "zorv_frame_walk.h"

namespace {

using namespace zorv::test;
namespace fmt = zorv::format;

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZORV_Record_Init(&w_, 1), 0);
    ASSERT_NE(w_, nullptr);
  }
  void TearDown() override { EXPECT_EQ(ZORV_Record_Release(w_), 0); }

  int Add(const Bytes& f, int32_t pre = 0) {
    return ZORV_Record_AddStream(w_, f.data(), static_cast<uint32_t>(f.size()), pre);
  }
  ParsedFile Parse(const std::string& path) {
    ParsedFile parsed;
    EXPECT_EQ(ParseClosedFile(ReadWholeFile(path), parsed), "") << path;
    return parsed;
  }
  std::vector<uint8_t> EntryTypes(const ParsedFile& f) {
    std::vector<uint8_t> types;
    for (const auto& b : f.blocks)
      for (const auto& e : b.entries) types.push_back(fmt::RecordType(e.nalWord));
    return types;
  }
  // Calls AddStream with audio frames until it answers `want` (the writer
  // thread reports asynchronously); false when it never does.
  bool AddUntil(int want, uint32_t ts) {
    for (int i = 0; i < 2000; ++i) {
      if (Add(AudioFrame(ts + i)) == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  void* w_ = nullptr;
};

TEST(RecordExports, NullHandlesAndArguments) {
  uint32_t v = 0;
  const Bytes f = KeyFrame(0);
  EXPECT_EQ(ZORV_Record_Init(nullptr, 1), -1);
  EXPECT_EQ(ZORV_Record_OpenFile(nullptr, "x", 0), -1);
  EXPECT_EQ(ZORV_Record_AddStream(nullptr, f.data(), static_cast<uint32_t>(f.size()), 0), -1);
  EXPECT_EQ(ZORV_Record_SwitchFile(nullptr, "x"), -1);
  EXPECT_EQ(ZORV_Record_GetFileSize(nullptr, &v), -1);
  EXPECT_EQ(ZORV_Record_GetFileTime(nullptr, &v), -1);
  EXPECT_EQ(ZORV_Record_CloseFile(nullptr), -1);
  EXPECT_EQ(ZORV_Record_Release(nullptr), 0);
}

TEST_F(RecordTest, RefusesFramesThatAreNotWhole) {
  Bytes f = KeyFrame(0);
  EXPECT_EQ(ZORV_Record_AddStream(w_, f.data(), static_cast<uint32_t>(f.size()) - 1, 0), -1);
  EXPECT_EQ(ZORV_Record_AddStream(w_, f.data(), static_cast<uint32_t>(f.size()) + 0, 0), 0);
  EXPECT_EQ(ZORV_Record_AddStream(w_, f.data(), 20, 0), -1);  // shorter than a header
  EXPECT_EQ(ZORV_Record_AddStream(w_, nullptr, 100, 0), -1);
  f[3] = 0x70;
  EXPECT_EQ(Add(f), -1);
}

TEST_F(RecordTest, OpenAndCloseResults) {
  const std::string path = ScratchPath("stream");
  EXPECT_EQ(ZORV_Record_CloseFile(w_), -1);
  EXPECT_EQ(ZORV_Record_OpenFile(w_, "/nonexistent-dir/x.stream", 0), -2);
  ASSERT_EQ(ZORV_Record_OpenFile(w_, path.c_str(), 0), 0);
  EXPECT_EQ(ZORV_Record_OpenFile(w_, path.c_str(), 0), -1);
  EXPECT_EQ(ZORV_Record_CloseFile(w_), 0);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);  // nothing recorded: no bytes at all
  EXPECT_EQ(ZORV_Record_CloseFile(w_), -1);
}

TEST_F(RecordTest, NonKeyFramesBeforeTheFirstKeyAreDropped) {
  const std::string path = ScratchPath("stream");
  ASSERT_EQ(ZORV_Record_OpenFile(w_, path.c_str(), 0), 0);
  EXPECT_EQ(Add(NonKeyFrame(0)), 0);
  EXPECT_EQ(Add(NonKeyFrame(40)), 0);
  EXPECT_EQ(Add(KeyFrame(80)), 0);
  EXPECT_EQ(Add(NonKeyFrame(120)), 0);
  ASSERT_EQ(ZORV_Record_CloseFile(w_), 0);
  EXPECT_EQ(EntryTypes(Parse(path)), (std::vector<uint8_t>{0xA0, 0xA1, 0xB1, 0xB5}));
}

TEST(RecordFamilies, StreamFlagChoosesTheVideoFamily) {
  for (uint8_t flag : {0, 1}) {
    void* w = nullptr;
    ASSERT_EQ(ZORV_Record_Init(&w, flag), 0);
    const std::string path = ScratchPath("flag" + std::to_string(flag));
    ASSERT_EQ(ZORV_Record_OpenFile(w, path.c_str(), 0), 0);
    const Bytes frames[] = {KeyFrame(0, 0x21, 1), KeyFrame(0, 0x31, 2), NonKeyFrame(40, 0x22, 3),
                            NonKeyFrame(40, 0x32, 4), AudioFrame(50)};
    for (const Bytes& f : frames) ASSERT_EQ(ZORV_Record_AddStream(w, f.data(), static_cast<uint32_t>(f.size()), 0), 0);
    ASSERT_EQ(ZORV_Record_CloseFile(w), 0);
    ZORV_Record_Release(w);
    const FileBytes file = ReadWholeFile(path);
    ParsedFile parsed;
    ASSERT_EQ(ParseClosedFile(file, parsed), "");
    ASSERT_EQ(parsed.blocks.size(), 1u);
    ASSERT_EQ(parsed.blocks[0].entries.size(), 5u);
    // The key picture's pattern seed tells which family was kept.
    const FileBytes key = PayloadOf(file, parsed.blocks[0].entries[2].nalWord, parsed.blocks[0].entries[2].offset);
    EXPECT_EQ(key[0], flag ? 1 : 2);
  }
}

TEST_F(RecordTest, SavedRulesOpenEveryFile) {
  const std::string first = ScratchPath("1"), second = ScratchPath("2");
  ASSERT_EQ(ZORV_Record_OpenFile(w_, first.c_str(), 0), 0);
  ASSERT_EQ(Add(RuleFrame(0, 0x51, 1000)), 0);  // the file's first frame
  ASSERT_EQ(Add(KeyFrame(0)), 0);
  ASSERT_EQ(Add(RuleFrame(10, 0x53, 3000)), 0);
  ASSERT_EQ(Add(RuleFrame(20, 0x52, 2000)), 0);
  ASSERT_EQ(Add(RuleFrame(30, 0x54, 4000)), 0);  // not one of the saved kinds
  ASSERT_EQ(ZORV_Record_CloseFile(w_), 0);
  // No rule was saved when the first file opened: it holds every MV record
  // once, as itself, in order.
  const ParsedFile f1 = Parse(first);
  ASSERT_EQ(f1.events.size(), 4u);
  const uint8_t order[] = {0x51, 0x53, 0x52, 0x54};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(fmt::RecordType(f1.events[i].nalWord), order[i]);
  EXPECT_EQ(f1.events[0].value, 1000u);
  EXPECT_EQ(f1.events[0].offset, 0u);

  ASSERT_EQ(ZORV_Record_OpenFile(w_, second.c_str(), 0), 0);
  ASSERT_EQ(Add(KeyFrame(5000)), 0);
  ASSERT_EQ(ZORV_Record_CloseFile(w_), 0);
  const ParsedFile f2 = Parse(second);
  ASSERT_EQ(f2.events.size(), 3u);
  const uint32_t windows[] = {1000, 2000, 3000};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fmt::RecordType(f2.events[i].nalWord), 0x51 + i);
    EXPECT_EQ(f2.events[i].value, windows[i]);
    EXPECT_EQ(fmt::PayloadLength(f2.events[i].nalWord), 2062u);
  }
  EXPECT_EQ(f2.events[0].offset, 0u);  // before the first frame
  EXPECT_EQ(f2.blocks[0].entries[0].offset, 3 * 2062u);
}

// A file opened at a switch starts with the rules added before the frame that
// switched, and a rule added after that frame comes in once, as itself.
TEST_F(RecordTest, AFileOpenedAtASwitchHasEachRuleOnce) {
  const std::string a = ScratchPath("a"), b = ScratchPath("b");
  ASSERT_EQ(ZORV_Record_OpenFile(w_, a.c_str(), 0), 0);
  ASSERT_EQ(Add(KeyFrame(0)), 0);
  ASSERT_EQ(Add(RuleFrame(10, 0x51, 1000)), 0);
  ASSERT_EQ(ZORV_Record_SwitchFile(w_, b.c_str()), 0);
  ASSERT_EQ(Add(KeyFrame(1000)), 0);  // switches
  ASSERT_EQ(Add(RuleFrame(1010, 0x52, 2000)), 0);
  ASSERT_EQ(Add(RuleFrame(1020, 0x51, 3000)), 0);
  ASSERT_EQ(ZORV_Record_CloseFile(w_), 0);
  ASSERT_EQ(Parse(a).events.size(), 1u);
  const ParsedFile fb = Parse(b);
  ASSERT_EQ(fb.events.size(), 3u);
  const uint8_t types[] = {0x51, 0x52, 0x51};
  const uint32_t windows[] = {1000, 2000, 3000};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fmt::RecordType(fb.events[i].nalWord), types[i]) << i;
    EXPECT_EQ(fb.events[i].value, windows[i]) << i;
  }
}

// In pre-record mode a rule frame among the frames written first is not
// written a second time as a saved copy.
TEST_F(RecordTest, APreRecordedRuleIsWrittenOnce) {
  const std::string path = ScratchPath("stream");
  ASSERT_EQ(Add(KeyFrame(0), 5), 0);
  ASSERT_EQ(Add(RuleFrame(10, 0x51, 1000), 5), 0);
  ASSERT_EQ(ZORV_Record_OpenFile(w_, path.c_str(), 1), 0);
  ASSERT_EQ(Add(NonKeyFrame(40)), 0);
  ASSERT_EQ(ZORV_Record_CloseFile(w_), 0);
  const ParsedFile f = Parse(path);
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(fmt::RecordType(f.events[0].nalWord), 0x51);
  EXPECT_EQ(f.events[0].value, 1000u);
}

TEST_F(RecordTest, SwitchTakesEffectAtTheNextKeyFrame) {
  const std::string a = ScratchPath("a"), b = ScratchPath("b");
  ASSERT_EQ(ZORV_Record_OpenFile(w_, a.c_str(), 0), 0);
  ASSERT_EQ(Add(KeyFrame(1000)), 0);
  ASSERT_EQ(Add(NonKeyFrame(2999)), 0);
  ASSERT_EQ(ZORV_Record_SwitchFile(w_, b.c_str()), 0);
  uint32_t size = 1, seconds = 1;
  EXPECT_EQ(ZORV_Record_GetFileSize(w_, &size), 0);
  EXPECT_EQ(ZORV_Record_GetFileTime(w_, &seconds), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(seconds, 0u);
  ASSERT_EQ(Add(NonKeyFrame(3040)), 0);
  ASSERT_EQ(Add(KeyFrame(3080)), 0);
  ASSERT_EQ(Add(NonKeyFrame(5079)), 0);
  ASSERT_EQ(ZORV_Record_CloseFile(w_), 0);
  const ParsedFile fa = Parse(a), fb = Parse(b);
  EXPECT_EQ(EntryTypes(fa), (std::vector<uint8_t>{0xA0, 0xA1, 0xB1, 0xB5, 0xB5}));
  EXPECT_EQ(fa.tail.lastTimeStamp, 3040u);
  EXPECT_EQ(EntryTypes(fb), (std::vector<uint8_t>{0xA0, 0xA1, 0xB1, 0xB5}));
  EXPECT_EQ(fb.tail.firstTimeStamp, 3080u);
}

// A file that is a pipe whose reader starts only after a while: the writer
// thread's first write blocks there, so the frames added meanwhile wait in the
// live ring.
class SlowPipe {
 public:
  explicit SlowPipe(const std::string& path) : path_(path) {
    std::filesystem::remove(path);
    ok_ = mkfifo(path.c_str(), 0600) == 0 &&
          (fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) >= 0;
    if (ok_) {
      reader_ = std::thread([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        uint8_t chunk[65536];
        ssize_t n;
        while ((n = read(fd_, chunk, sizeof chunk)) != 0) {
          if (n > 0) bytes_.insert(bytes_.end(), chunk, chunk + n);
        }
      });
    }
  }
  ~SlowPipe() {
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    std::filesystem::remove(path_);
  }
  bool Ok() const { return ok_; }
  // Everything written, once the writer has closed the file.
  const FileBytes& Written() {
    reader_.join();
    return bytes_;
  }

 private:
  std::string path_;
  bool ok_ = false;
  int fd_ = -1;
  std::thread reader_;
  FileBytes bytes_;
};

// Eleven seconds added in a burst while the writer thread is held up, then a
// switch: the first file gets the whole burst, the next one opens with the
// first key frame added after the call.
TEST_F(RecordTest, SwitchTakesEffectAtTheFirstKeyFrameAddedAfterItWhateverTheWritersLag) {
  const std::string a = ScratchPath("a.pipe"), b = ScratchPath("b");
  SlowPipe pipe(a);
  ASSERT_TRUE(pipe.Ok());
  ASSERT_EQ(ZORV_Record_OpenFile(w_, a.c_str(), 0), 0);
  // Larger than the pipe holds, and the burst larger than one run of the writer.
  ASSERT_EQ(Add(MakeFrame(ZORV_KIND_VIDEO_KEY, 0, {{0xB1, Bytes(200000, 1)}})), 0);
  for (uint32_t ts = 40; ts <= 11000; ts += 40) {
    const uint16_t kind = ts % 1000 == 0 ? ZORV_KIND_VIDEO_KEY : ZORV_KIND_VIDEO_NONKEY;
    ASSERT_EQ(Add(MakeFrame(kind, ts, {{kind == ZORV_KIND_VIDEO_KEY ? uint8_t{0xB1} : uint8_t{0xB5},
                                        Bytes(3000, 2)}})),
              0);
  }
  ASSERT_EQ(ZORV_Record_SwitchFile(w_, b.c_str()), 0);
  ASSERT_EQ(Add(NonKeyFrame(11040)), 0);  // still the first file's
  ASSERT_EQ(Add(KeyFrame(12000)), 0);
  ASSERT_EQ(Add(NonKeyFrame(12040)), 0);
  ASSERT_EQ(ZORV_Record_CloseFile(w_), 0);
  ParsedFile fa;
  ASSERT_EQ(ParseClosedFile(pipe.Written(), fa), "");
  EXPECT_EQ(fa.tail.firstTimeStamp, 0u);
  EXPECT_EQ(fa.tail.lastTimeStamp, 11040u);
  EXPECT_EQ(fa.tail.recordCount, 277u);
  const ParsedFile fb = Parse(b);
  EXPECT_EQ(fb.tail.firstTimeStamp, 12000u);
  EXPECT_EQ(EntryTypes(fb), (std::vector<uint8_t>{0xA0, 0xA1, 0xB1, 0xB5}));
}

// The same with the burst in the pre-record buffer, which the writer thread
// writes only once it has started: all of it goes into the first file.
TEST_F(RecordTest, SwitchAfterAPreRecordedBurstKeepsTheBurstInTheFirstFile) {
  const std::string a = ScratchPath("a"), b = ScratchPath("b");
  for (uint32_t ts = 0; ts <= 11000; ts += 40) {
    ASSERT_EQ(Add(ts % 1000 == 0 ? KeyFrame(ts) : NonKeyFrame(ts), 20), 0);
  }
  ASSERT_EQ(ZORV_Record_OpenFile(w_, a.c_str(), 1), 0);
  ASSERT_EQ(ZORV_Record_SwitchFile(w_, b.c_str()), 0);
  ASSERT_EQ(Add(NonKeyFrame(11040)), 0);
  ASSERT_EQ(Add(KeyFrame(12000)), 0);
  ASSERT_EQ(ZORV_Record_CloseFile(w_), 0);
  const ParsedFile fa = Parse(a), fb = Parse(b);
  EXPECT_EQ(fa.tail.firstTimeStamp, 0u);
  EXPECT_EQ(fa.tail.lastTimeStamp, 11040u);
  EXPECT_EQ(fb.tail.firstTimeStamp, 12000u);
  EXPECT_EQ(EntryTypes(fb), (std::vector<uint8_t>{0xA0, 0xA1, 0xB1}));
}

TEST_F(RecordTest, PendingSwitchIsClearedByCloseAndOpen) {
  const std::string a = ScratchPath("a"), never = ScratchPath("never"), c = ScratchPath("c");
  std::filesystem::remove(never);
  ASSERT_EQ(ZORV_Record_OpenFile(w_, a.c_str(), 0), 0);
  ASSERT_EQ(Add(KeyFrame(0)), 0);
  ASSERT_EQ(ZORV_Record_SwitchFile(w_, never.c_str()), 0);
  ASSERT_EQ(ZORV_Record_CloseFile(w_), 0);
  ASSERT_EQ(ZORV_Record_OpenFile(w_, c.c_str(), 0), 0);
  ASSERT_EQ(Add(KeyFrame(100)), 0);
  ASSERT_EQ(Add(KeyFrame(200)), 0);
  uint32_t size = 0;
  ASSERT_EQ(ZORV_Record_CloseFile(w_), 0);
  EXPECT_FALSE(std::filesystem::exists(never));
  EXPECT_EQ(EntryTypes(Parse(c)).size(), 6u);

  ASSERT_EQ(ZORV_Record_OpenFile(w_, a.c_str(), 0), 0);
  ASSERT_EQ(ZORV_Record_SwitchFile(w_, never.c_str()), 0);
  ASSERT_EQ(ZORV_Record_CloseFile(w_), 0);
  ASSERT_EQ(ZORV_Record_OpenFile(w_, c.c_str(), 0), 0);
  ASSERT_EQ(Add(KeyFrame(100)), 0);
  ASSERT_EQ(Add(KeyFrame(200)), 0);
  EXPECT_EQ(ZORV_Record_GetFileSize(w_, &size), 0);  // no switch pending: the real size
  ASSERT_EQ(ZORV_Record_CloseFile(w_), 0);
  EXPECT_FALSE(std::filesystem::exists(never));
}

TEST_F(RecordTest, FailedOpenAtASwitchIsReported) {
  const std::string a = ScratchPath("a");
  ASSERT_EQ(ZORV_Record_OpenFile(w_, a.c_str(), 0), 0);
  ASSERT_EQ(Add(KeyFrame(0)), 0);
  ASSERT_EQ(ZORV_Record_SwitchFile(w_, "/nonexistent-dir/next.stream"), 0);
  ASSERT_EQ(Add(KeyFrame(1000)), 0);
  EXPECT_TRUE(AddUntil(-2, 1100));
  EXPECT_EQ(ZORV_Record_CloseFile(w_), -1);  // no file is open any more
  EXPECT_EQ(Parse(a).tail.recordCount, 3u);  // the first file was finished whole
  ASSERT_EQ(ZORV_Record_OpenFile(w_, a.c_str(), 0), 0);
  EXPECT_EQ(Add(KeyFrame(2000)), 0);
  EXPECT_EQ(ZORV_Record_CloseFile(w_), 0);
}

TEST_F(RecordTest, WriteErrorsAreReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ASSERT_EQ(ZORV_Record_OpenFile(w_, "/dev/full", 0), 0);
  ASSERT_EQ(Add(KeyFrame(0)), 0);  // no write has been tried yet
  // The writer thread hands each run it takes to the file, and the first run's
  // write fails: from then on frames are refused. Whether the next frame comes
  // before that depends on the thread's pace alone.
  const int next = Add(KeyFrame(1040));
  EXPECT_TRUE(next == 0 || next == -2) << next;
  EXPECT_TRUE(AddUntil(-2, 1100));
  EXPECT_EQ(ZORV_Record_CloseFile(w_), -2);
}

TEST_F(RecordTest, FrameLargerThanTheLiveRingIsRefused) {
  const std::string path = ScratchPath("stream");
  ASSERT_EQ(ZORV_Record_OpenFile(w_, path.c_str(), 0), 0);
  // The ring is empty when the recording opens, so a frame that fills it
  // exactly is stored whatever the writer thread's pace.
  const uint32_t ring = 0x300000;
  Bytes whole = MakeFrame(ZORV_KIND_VIDEO_KEY, 0, {{0xB1, Bytes(ring - 28, 7)}});
  ASSERT_EQ(whole.size(), ring);
  EXPECT_EQ(Add(whole), 0);
  Bytes over = MakeFrame(ZORV_KIND_VIDEO_NONKEY, 40, {{0xB5, Bytes(ring - 27, 7)}});
  EXPECT_EQ(Add(over), -2);
  ASSERT_EQ(ZORV_Record_CloseFile(w_), 0);
  const ParsedFile f = Parse(path);
  EXPECT_EQ(f.tail.largestPayload, ring - 28);
  EXPECT_EQ(f.tail.recordCount, 1u);
}

// A picture that needs the whole live ring while the key frame before it is
// still there: room for it would cost the key frame, so the picture is the
// one dropped, and the file keeps its start, however far the writer thread
// has come (the ring policy's own test covers the drop itself).
TEST_F(RecordTest, APictureThatNeedsTheWholeLiveRingNeverCostsTheKeyFrame) {
  const std::string path = ScratchPath("stream");
  ASSERT_EQ(ZORV_Record_OpenFile(w_, path.c_str(), 0), 0);
  ASSERT_EQ(Add(KeyFrame(0)), 0);
  const uint32_t ring = 0x300000;
  EXPECT_EQ(Add(MakeFrame(ZORV_KIND_VIDEO_NONKEY, 40, {{0xB5, Bytes(ring - 28, 7)}})), 0);
  ASSERT_EQ(ZORV_Record_CloseFile(w_), 0);
  const ParsedFile f = Parse(path);
  const std::vector<uint8_t> types = EntryTypes(f);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(types.begin(), types.begin() + 3), (std::vector<uint8_t>{0xA0, 0xA1, 0xB1}));
  // The picture is there when the writer had taken the key frame out of the ring.
  EXPECT_LE(types.size(), 4u);
}

TEST_F(RecordTest, TimeSpanAndTailTimesArePerFile) {
  const std::string a = ScratchPath("a"), b = ScratchPath("b");
  ASSERT_EQ(ZORV_Record_OpenFile(w_, a.c_str(), 0), 0);
  ASSERT_EQ(Add(KeyFrame(1000)), 0);
  ASSERT_EQ(Add(AudioFrame(9000)), 0);  // audio does not count
  ASSERT_EQ(Add(NonKeyFrame(2999)), 0);
  ASSERT_EQ(ZORV_Record_CloseFile(w_), 0);
  uint32_t seconds = 0;
  ASSERT_EQ(ZORV_Record_GetFileTime(w_, &seconds), 0);
  EXPECT_EQ(seconds, 1u);  // 1999 ms in whole seconds
  // A later file with a single picture reports no duration, not one taken
  // from the file before it.
  ASSERT_EQ(ZORV_Record_OpenFile(w_, b.c_str(), 0), 0);
  ASSERT_EQ(Add(KeyFrame(500)), 0);
  ASSERT_EQ(ZORV_Record_CloseFile(w_), 0);
  const ParsedFile fb = Parse(b);
  EXPECT_EQ(fb.tail.firstTimeStamp, 500u);
  EXPECT_EQ(fb.tail.lastTimeStamp, 500u);
  ASSERT_EQ(ZORV_Record_GetFileTime(w_, &seconds), 0);
  EXPECT_EQ(seconds, 0u);
}

TEST_F(RecordTest, PreRecordBufferKeepsTheLastSecondsInMode1) {
  for (int mode : {1, 0}) {
    const std::string path = ScratchPath("mode" + std::to_string(mode));
    for (uint32_t ts = 0; ts <= 10000; ts += 40) {
      ASSERT_EQ(Add(ts % 1000 == 0 ? KeyFrame(ts) : NonKeyFrame(ts), 2), 0);
    }
    ASSERT_EQ(ZORV_Record_OpenFile(w_, path.c_str(), mode), 0);
    ASSERT_EQ(Add(NonKeyFrame(10040)), 0);
    ASSERT_EQ(ZORV_Record_CloseFile(w_), 0);
    if (mode == 1) {
      const ParsedFile f = Parse(path);
      // The frames of ages up to 2 whole seconds are 7040..10000; the file
      // starts at the first key frame among them.
      EXPECT_EQ(f.tail.firstTimeStamp, 8000u);
      EXPECT_EQ(f.tail.lastTimeStamp, 10040u);
    } else {
      EXPECT_TRUE(ReadWholeFile(path).empty());  // only a P frame came live
    }
  }
}

// A recording opened in mode 1 starts with the pre-recorded frames, which the
// writer thread writes once it runs. A frame added while the close is under
// way goes into the pre-record buffer for the next recording: it must neither
// push out those frames nor take their place in the closing file. The frame
// is added at the close with no wait, so it lands on either side of it.
TEST(RecordPreRecord, AFrameAddedDuringTheCloseLeavesTheFramesTheFileOpenedWith) {
  const std::string path = ScratchPath("closing");
  int afterTheClose = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    void* w = nullptr;
    ASSERT_EQ(ZORV_Record_Init(&w, 1), 0);
    auto add = [&](const Bytes& f) { return ZORV_Record_AddStream(w, f.data(), static_cast<uint32_t>(f.size()), 1); };
    for (uint32_t ts = 0; ts < 1000; ts += 40) ASSERT_EQ(add(ts == 0 ? KeyFrame(ts) : NonKeyFrame(ts)), 0);
    std::filesystem::remove(path);
    // No live frame came yet, so no writer thread has taken the pre-recorded ones.
    ASSERT_EQ(ZORV_Record_OpenFile(w, path.c_str(), 1), 0);
    std::atomic<bool> go{false};
    // Five seconds later: in the pre-record buffer every frame before it is too old.
    std::thread late([&] {
      while (!go.load()) {
      }
      EXPECT_EQ(add(KeyFrame(5000)), 0);
    });
    go = true;
    EXPECT_EQ(ZORV_Record_CloseFile(w), 0);
    late.join();
    ParsedFile f;
    ASSERT_EQ(ParseClosedFile(ReadWholeFile(path), f), "");
    EXPECT_EQ(f.tail.firstTimeStamp, 0u) << "the frames the file opened with were pushed out";
    afterTheClose += f.tail.lastTimeStamp == 960u;
    ASSERT_EQ(ZORV_Record_Release(w), 0);
    if (::testing::Test::HasFailure()) return;
  }
  // Both sides of the close were met.
  EXPECT_GT(afterTheClose, 0);
}

}  // namespace

namespace {

// The writer thread is woken for the frame that closes a second, not for
// every frame: the closed block reaches the disk with that frame; and a stream
// that stalls still reaches it once kFlushAfterMs (1.5 s) have passed.
TEST(RecordWakes, TheWriterWritesAtEachSecondsCloseAndWhenTheStreamStalls) {
  plat::VirtualClock clock;  // installed first: it paces the writer's thread
  void* w = nullptr;
  ASSERT_EQ(ZORV_Record_Init(&w, 1), 0);
  const std::string path = ScratchPath("stream");
  ASSERT_EQ(ZORV_Record_OpenFile(w, path.c_str(), 0), 0);
  auto add = [&](const Bytes& f) { return ZORV_Record_AddStream(w, f.data(), static_cast<uint32_t>(f.size()), 0); };
  auto onDisk = [&] {
    clock.WaitIdle();
    return ReadWholeFile(path).size();
  };
  ASSERT_EQ(add(KeyFrame(0)), 0);  // the file's first frame
  const size_t first = onDisk();
  EXPECT_EQ(first, 52u);
  for (uint32_t ts = 40; ts <= 960; ts += 40) {
    ASSERT_EQ(add(NonKeyFrame(ts)), 0);
    ASSERT_EQ(onDisk(), first) << ts;
  }
  ASSERT_EQ(add(NonKeyFrame(1040)), 0);  // closes block 0
  onDisk();
  std::vector<ParsedBlock> blocks;
  ASSERT_EQ(RebuildBlocks(ReadWholeFile(path), blocks), "");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].entries.size(), 27u);
  ASSERT_EQ(add(NonKeyFrame(1080)), 0);
  ASSERT_EQ(add(NonKeyFrame(1120)), 0);
  const size_t closed = onDisk();
  clock.AdvanceMs(1499);
  EXPECT_EQ(onDisk(), closed);
  clock.AdvanceMs(1);
  EXPECT_EQ(onDisk(), closed + 2 * 20);
  EXPECT_EQ(ZORV_Record_CloseFile(w), 0);
  EXPECT_EQ(ZORV_Record_Release(w), 0);
}

// The frames of the open second wait in the live ring for their second's
// close or the stall wake; a release that comes first still writes them.
TEST(RecordRelease, ReleaseWithAFileOpenWritesTheFramesOfTheOpenSecond) {
  plat::VirtualClock clock;  // stands still: the stall wake never comes
  void* w = nullptr;
  ASSERT_EQ(ZORV_Record_Init(&w, 1), 0);
  const std::string path = ScratchPath("stream");
  ASSERT_EQ(ZORV_Record_OpenFile(w, path.c_str(), 0), 0);
  Bytes added;
  for (uint32_t ts = 0; ts <= 960; ts += 40) {
    const Bytes f = ts == 0 ? KeyFrame(ts) : NonKeyFrame(ts);
    ASSERT_EQ(ZORV_Record_AddStream(w, f.data(), static_cast<uint32_t>(f.size()), 0), 0);
    zorv::WalkRecords(f.data(), f.size(), [&](const zorv::NalRecord& r) {
      added.insert(added.end(), r.payload, r.payload + r.length);
      return true;
    });
  }
  EXPECT_EQ(ZORV_Record_Release(w), 0);
  EXPECT_EQ(ReadWholeFile(path), added);  // the payloads, with no block closed
}

TEST(RecordRelease, ReleaseWithAFileOpenJoinsTheWriterAndLeavesTheBlocksWritten) {
  void* w = nullptr;
  ASSERT_EQ(ZORV_Record_Init(&w, 1), 0);
  const std::string path = ScratchPath("stream");
  ASSERT_EQ(ZORV_Record_OpenFile(w, path.c_str(), 0), 0);
  for (uint32_t ts = 0; ts <= 3040; ts += 40) {  // 3040 closes block 2
    const Bytes f = ts % 1000 == 0 ? KeyFrame(ts) : NonKeyFrame(ts);
    ASSERT_EQ(ZORV_Record_AddStream(w, f.data(), static_cast<uint32_t>(f.size()), 0), 0);
  }
  // Wait until the writer has come to the last frame, so that blocks 0-2 are complete.
  // (GetFileTime reaches 3 s with it.)
  for (int i = 0; i < 2000; ++i) {
    uint32_t seconds = 0;
    ZORV_Record_GetFileTime(w, &seconds);
    if (seconds == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ZORV_Record_Release(w), 0);  // not closed: no chunks, but the file handle is closed
  const FileBytes file = ReadWholeFile(path);
  std::vector<ParsedBlock> blocks;
  ASSERT_EQ(RebuildBlocks(file, blocks), "");
  EXPECT_EQ(blocks.size(), 3u);
}

}  // namespace
