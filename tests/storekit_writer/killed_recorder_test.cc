// A recorder killed with SIGKILL in the middle of a second: every frame up to
// its last completed 'x' block is on disk, and the index rebuilds from that
// block through the back links (as a reader does for an unclosed file).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "ZORV_StoreKit.h"
#include "storekit_writer/kill_when_ready.h"
#include "storekit_writer/scratch_path.h"
#include "storekit_writer/whole_file.h"
#include "storekit_writer/test_frames.h"

namespace {

using namespace zorv::test;
namespace fmt = zorv::format;

constexpr uint32_t kBase = 100000;

// Five whole seconds (key frame each second, pictures at 40 ms, audio at
// 80 ms), then the first two pictures of second 5: the first of them closes
// block 4.
std::vector<Bytes> Frames() {
  std::vector<Bytes> frames;
  for (uint32_t i = 0; i <= 127; ++i) {
    const uint32_t ts = kBase + 40 * i;
    const uint8_t seed = static_cast<uint8_t>(i);
    frames.push_back(i % 25 == 0 ? KeyFrame(ts, ZORV_KIND_VIDEO_KEY, seed)
                                 : NonKeyFrame(ts, ZORV_KIND_VIDEO_NONKEY, seed));
    if (i % 2 == 0 && i < 125) frames.push_back(AudioFrame(ts + 20));
  }
  return frames;
}

struct Expected {
  uint64_t bytesOnceWritten = 0;      // what GetFileSize reports when all is written
  std::vector<Record> indexedRecords;  // records of blocks 0..4, in order
};

Expected Expect(const std::vector<Bytes>& frames) {
  Expected e;
  uint64_t payloads = 0;
  for (const Bytes& f : frames) {
    const uint32_t ts = zorv::LoadLE32(f.data() + 12);
    zorv::WalkRecords(f.data(), f.size(), [&](const zorv::NalRecord& r) {
      payloads += r.length;
      if (ts - kBase <= 5000) e.indexedRecords.push_back({r.type, Bytes(r.payload, r.payload + r.length)});
      return true;
    });
  }
  e.bytesOnceWritten = payloads + 5 * fmt::kBlockHeaderSize + fmt::kBlockEntrySize * e.indexedRecords.size();
  return e;
}

[[noreturn]] void RecordAndWait(const std::string& path, int readyFd) {
  void* w = nullptr;
  if (ZORV_Record_Init(&w, 1) != 0 || w == nullptr) _exit(10);
  if (ZORV_Record_OpenFile(w, path.c_str(), 0) != 0) _exit(11);
  const std::vector<Bytes> frames = Frames();
  for (const Bytes& f : frames) {
    if (ZORV_Record_AddStream(w, f.data(), static_cast<uint32_t>(f.size()), 0) != 0) _exit(12);
  }
  // Wait until the writer thread has written everything, then report ready
  // and wait to be killed.
  const uint64_t want = Expect(frames).bytesOnceWritten;
  for (;;) {
    uint32_t size = 0;
    ZORV_Record_GetFileSize(w, &size);
    if (size == want) break;
    if (size > want) _exit(13);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const char ready = 'r';
  if (write(readyFd, &ready, 1) != 1) _exit(14);
  for (;;) pause();
}

TEST(KilledRecorder, FramesUpToTheLastCompletedBlockAreOnDisk) {
  const std::string path = ScratchPath("stream");
  ASSERT_TRUE(KillWhenReady(RecordAndWait, path));

  const FileBytes file = ReadWholeFile(path);
  ParsedFile closed;
  EXPECT_NE(ParseClosedFile(file, closed), "");  // never closed: no tail
  std::vector<ParsedBlock> blocks;
  ASSERT_EQ(RebuildBlocks(file, blocks), "");
  ASSERT_EQ(blocks.size(), 5u);  // seconds 0..4; second 5 was not complete
  const Expected expected = Expect(Frames());
  size_t k = 0;
  for (size_t c = 0; c < blocks.size(); ++c) {
    for (const ZORV_BLOCK_ENTRY& e : blocks[c].entries) {
      ASSERT_LT(k, expected.indexedRecords.size());
      const Record& want = expected.indexedRecords[k++];
      EXPECT_EQ(fmt::RecordType(e.nalWord), want.type);
      // Block c holds the pictures of second c (audio goes with them).
      if (!zorv::IsAudioRecord(want.type)) {
        EXPECT_EQ(e.timeStamp == kBase ? 0 : (e.timeStamp - kBase - 1) / 1000, c);
      }
      EXPECT_EQ(PayloadOf(file, e.nalWord, e.offset), want.payload) << "record " << k;
    }
  }
  EXPECT_EQ(k, expected.indexedRecords.size());
}

}  // namespace
