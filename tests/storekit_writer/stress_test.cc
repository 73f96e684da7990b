// Producers add frames while another thread cycles SwitchFile, CloseFile,
// OpenFile and the size and time queries; the last round releases the writer
// while its thread is still writing. Every file must parse, and its frames
// must be whole, in order and never duplicated.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "ZORV_StoreKit.h"
#include "storekit_writer/scratch_path.h"
#include "storekit_writer/whole_file.h"
#include "support/frames.h"

namespace {

using namespace zorv::test;
namespace fmt = zorv::format;

constexpr uint8_t kVideoTag = 'V';
constexpr uint8_t kAudioTag = 'A';
constexpr uint8_t kOtherFamilyTag = 'O';

// A record payload that names its stream, record and frame, with a body that
// follows from them, so that a torn or misplaced payload is seen.
Bytes Payload(uint8_t tag, uint8_t record, uint32_t seq) {
  Bytes p(8 + seq % 61);
  p[0] = tag;
  p[1] = record;
  zorv::StoreLE32(p.data() + 2, seq);
  for (size_t i = 6; i < p.size(); ++i) p[i] = static_cast<uint8_t>(seq * 13 + i + record);
  return p;
}

bool PayloadIsWhole(const Bytes& p) {
  if (p.size() < 8) return false;
  const uint32_t seq = zorv::LoadLE32(p.data() + 2);
  return p == Payload(p[0], p[1], seq);
}

Bytes VideoFrame(uint32_t seq) {
  if (seq % 25 == 0) {
    return MakeFrame(ZORV_KIND_VIDEO_KEY, seq * 40,
                     {{0xA0, Payload(kVideoTag, 0, seq)}, {0xA1, Payload(kVideoTag, 1, seq)},
                      {0xB1, Payload(kVideoTag, 2, seq)}});
  }
  return MakeFrame(ZORV_KIND_VIDEO_NONKEY, seq * 40, {{0xB5, Payload(kVideoTag, 0, seq)}});
}

Bytes AudioFrameNumbered(uint32_t seq) {
  return MakeFrame(ZORV_KIND_AUDIO, seq * 80 + 20, {{0xC1, Payload(kAudioTag, 0, seq)}});
}

struct Sequences {
  int64_t lastVideo = -1;
  int64_t lastAudio = -1;
  size_t records = 0;
};

// Checks the records of one file, in index order, against what was produced.
void CheckFile(const FileBytes& file, const std::vector<ParsedBlock>& blocks, Sequences& seq) {
  std::vector<ZORV_BLOCK_ENTRY> entries;
  for (const ParsedBlock& b : blocks) entries.insert(entries.end(), b.entries.begin(), b.entries.end());
  for (size_t i = 0; i < entries.size(); ++i) {
    const Bytes p = PayloadOf(file, entries[i].nalWord, entries[i].offset);
    ASSERT_TRUE(PayloadIsWhole(p)) << "torn payload at entry " << i;
    ASSERT_NE(p[0], kOtherFamilyTag);
    const uint8_t type = fmt::RecordType(entries[i].nalWord);
    const int64_t n = zorv::LoadLE32(p.data() + 2);
    ++seq.records;
    if (p[0] == kAudioTag) {
      ASSERT_GT(n, seq.lastAudio) << "audio out of order or duplicated";
      seq.lastAudio = n;
      continue;
    }
    if (i == 0 || type == 0xA0) {
      ASSERT_EQ(type, 0xA0) << "a file starts with a key group";
    }
    if (type == 0xA0) {
      ASSERT_LT(i + 2, entries.size());
      for (uint8_t k = 1; k <= 2; ++k) {
        const Bytes q = PayloadOf(file, entries[i + k].nalWord, entries[i + k].offset);
        ASSERT_TRUE(PayloadIsWhole(q));
        ASSERT_EQ(q[1], k);
        ASSERT_EQ(zorv::LoadLE32(q.data() + 2), n) << "key group not whole";
      }
      i += 2;
    }
    ASSERT_GT(n, seq.lastVideo) << "video out of order or duplicated";
    seq.lastVideo = n;
  }
}

void RunRound(int round, bool releaseWhileWriting, uint32_t framesPerProducer) {
  void* w = nullptr;
  ASSERT_EQ(ZORV_Record_Init(&w, 1), 0);
  std::vector<std::string> paths;
  auto nextPath = [&] {
    paths.push_back(ScratchPath("r" + std::to_string(round) + "." + std::to_string(paths.size())));
    std::filesystem::remove(paths.back());
    return paths.back();
  };
  ASSERT_EQ(ZORV_Record_OpenFile(w, nextPath().c_str(), 0), 0);

  std::atomic<int> producing{2};
  auto produce = [&](bool video) {
    for (uint32_t seq = 0; seq < framesPerProducer; ++seq) {
      const Bytes f = video ? VideoFrame(seq) : AudioFrameNumbered(seq);
      const int r = ZORV_Record_AddStream(w, f.data(), static_cast<uint32_t>(f.size()), 1);
      EXPECT_TRUE(r == 0) << r;
      if (video && seq % 97 == 5) {  // the family this writer drops
        const Bytes other = MakeFrame(ZORV_KIND_VIDEO2_NONKEY, seq * 40, {{0xB5, Payload(kOtherFamilyTag, 0, seq)}});
        ZORV_Record_AddStream(w, other.data(), static_cast<uint32_t>(other.size()), 1);
      }
      if (seq % 64 == 0) std::this_thread::yield();
    }
    --producing;
  };
  std::thread video(produce, true), audio(produce, false);
  std::thread control([&] {
    for (unsigned step = 0; producing > 0; ++step) {
      uint32_t v = 0;
      switch (step % 4) {
        case 0:
          EXPECT_EQ(ZORV_Record_SwitchFile(w, nextPath().c_str()), 0);
          break;
        case 1:
          ZORV_Record_GetFileSize(w, &v);
          ZORV_Record_GetFileTime(w, &v);
          break;
        case 2: {
          const int closed = ZORV_Record_CloseFile(w);
          EXPECT_TRUE(closed == 0 || closed == -1) << closed;
          EXPECT_EQ(ZORV_Record_OpenFile(w, nextPath().c_str(), step % 8 == 2 ? 1 : 0), 0);
          break;
        }
        default:
          std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  video.join();
  audio.join();
  control.join();
  if (!releaseWhileWriting) {
    EXPECT_EQ(ZORV_Record_CloseFile(w), 0);
  }
  EXPECT_EQ(ZORV_Record_Release(w), 0);  // joins a writer thread that may still be writing

  std::string lastFile;  // the one a release while recording leaves open
  for (const std::string& path : paths) {
    if (std::filesystem::exists(path)) lastFile = path;
  }
  Sequences seq;
  for (const std::string& path : paths) {
    if (!std::filesystem::exists(path)) continue;  // a switch that never came
    const FileBytes file = ReadWholeFile(path);
    if (file.empty()) continue;
    std::vector<ParsedBlock> blocks;
    ParsedFile parsed;
    if (ParseClosedFile(file, parsed).empty()) {
      blocks = parsed.blocks;
    } else {
      // Only the last file of a writer released while recording may be open.
      ASSERT_TRUE(releaseWhileWriting && path == lastFile) << ParseClosedFile(file, parsed);
      const std::string err = RebuildBlocks(file, blocks);
      if (!err.empty()) continue;  // released before its first block was complete
    }
    CheckFile(file, blocks, seq);
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (!releaseWhileWriting) {
    EXPECT_GT(seq.records, 0u);
  }
}

TEST(WriterStress, ProducersAgainstSwitchCloseOpenAndRelease) {
  for (int round = 0; round < 3; ++round) {
    RunRound(round, round == 2, 1500);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
