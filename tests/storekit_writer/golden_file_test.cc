// The golden stream file: the frames of fixtures/stream/golden_stream.h
// recorded through the exports must give fixtures/stream/golden_3s.stream byte
// for byte. The committed file was checked by hand and by a script of its own
// (every entry, block and chunk tiles the file without gap or overlap); the
// layout checked:
//
//   offset  bytes  content
//        0   2062  rule record 0x51 (00 00 00 01 1B 51 + 2056-byte block), once:
//                  it was added after the file opened, so no saved copy
//     2062     60  key frame ts 1000: 0xA0 (8, 67 6E 75 ..), 0xA1 (4), 0xB1 (48)
//      ...         payloads in AddStream order; event 0x61 payload at 2472
//                  (00 00 00 01 1B 61 00 00 00 00 05 00 00 00), 0x62 at 3921;
//                  the 0x32 frame at 1520 is not written (stream flag 1)
//     2881    508  block 0: 00 00 00 01, 78 00 00 00, 0, number 0, 41 entries:
//                  video ts 1000..2000 (28 records) and audio 1020..1980 (13);
//                  first entry A0 08 00 00 | 0E 08 00 00 | E8 03 00 00
//     4191    496  block 1: back link length 508, offset 2881; 40 entries,
//                  opened whole by the key group at 2040 (rel 1040 > 1000),
//                  ends with the audio at 3020 (audio closes no block once
//                  the file has pictures)
//     5436    472  block 2: back link 496 / 4191; 38 entries, opened by the
//                  key group at 3040; ends with audio 3980
//     5908     32  'y': 00 00 00 01 79 03 00 00, {2881, 508, 1}, {4191, 496, 1},
//                  {5436, 472, 1}
//     5940     56  'w': 00 00 00 01 77 03 00 00, {0x80E51, 0, 1000, 3000},
//                  {0xE61, 2472, 1500, 5}, {0xE62, 3921, 2700, 2}
//     5996     88  tail: 7A 20 00 00 ('y' length 32), 'y' offset 5908, 119
//                  records, first 1000, last 3960, largest payload 2062,
//                  largest block 508, longest run 25 (between the keys at 1000
//                  and 2040), 512, 'w' length 56, 'w' offset 5940, 40 zeros
//   total 6084 bytes
#include <gtest/gtest.h>

#include <string>

#include "ZORV_StoreKit.h"
#include "fixtures/stream/golden_stream.h"
#include "storekit_writer/scratch_path.h"
#include "storekit_writer/whole_file.h"

namespace {

using zorv::test::FileBytes;
using zorv::LoadLE32;

TEST(GoldenFile, RecordingMatchesCommittedFileByteForByte) {
  const std::string path = zorv::test::ScratchPath("stream");
  void* writer = nullptr;
  ASSERT_EQ(ZORV_Record_Init(&writer, 1), 0);
  ASSERT_EQ(ZORV_Record_OpenFile(writer, path.c_str(), 0), 0);
  for (const auto& frame : zorv::golden::GoldenFrames()) {
    ASSERT_EQ(ZORV_Record_AddStream(writer, frame.data(), static_cast<uint32_t>(frame.size()), 0), 0);
  }
  ASSERT_EQ(ZORV_Record_CloseFile(writer), 0);
  EXPECT_EQ(ZORV_Record_Release(writer), 0);

  const FileBytes recorded = zorv::test::ReadWholeFile(path);
  const FileBytes expected =
      zorv::test::ReadWholeFile(std::string(ZORV_FIXTURES) + "/stream/golden_3s.stream");
  ASSERT_EQ(expected.size(), 6084u);
  EXPECT_TRUE(recorded == expected) << "recorded " << recorded.size() << " bytes";
  std::remove(path.c_str());
}

TEST(GoldenFile, CommittedFileHoldsTheCheckedLayout) {
  const FileBytes f =
      zorv::test::ReadWholeFile(std::string(ZORV_FIXTURES) + "/stream/golden_3s.stream");
  ASSERT_EQ(f.size(), 6084u);
  const uint8_t rulePrefix[] = {0, 0, 0, 1, 0x1B, 0x51};
  EXPECT_TRUE(std::equal(rulePrefix, rulePrefix + 6, f.begin()));
  EXPECT_EQ(f[2062], 0x67);

  zorv::test::ParsedFile parsed;
  ASSERT_EQ(zorv::test::ParseClosedFile(f, parsed), "");
  const ZORV_FILE_TAIL& t = parsed.tail;
  EXPECT_EQ(t.secondOffset, 5908u);
  EXPECT_EQ(t.recordCount, 119u);
  EXPECT_EQ(t.firstTimeStamp, 1000u);
  EXPECT_EQ(t.lastTimeStamp, 3960u);
  EXPECT_EQ(t.largestPayload, 2062u);
  EXPECT_EQ(t.largestBlock, 508u);
  EXPECT_EQ(t.longestRun, 25u);
  EXPECT_EQ(t.eventOffset, 5940u);
  EXPECT_EQ(t.eventLength, 56u);

  ASSERT_EQ(parsed.blocks.size(), 3u);
  const uint32_t offsets[] = {2881, 4191, 5436};
  const size_t counts[] = {41, 40, 38};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(parsed.blocks[i].offset, offsets[i]);
    EXPECT_EQ(parsed.blocks[i].entries.size(), counts[i]);
    EXPECT_EQ(parsed.seconds[i].keyPictures, 1u);
    // Key groups stay whole: each block opens with A0, A1, B1 of its key frame.
    EXPECT_EQ(zorv::format::RecordType(parsed.blocks[i].entries[0].nalWord), 0xA0);
    EXPECT_EQ(zorv::format::RecordType(parsed.blocks[i].entries[2].nalWord), 0xB1);
  }
  EXPECT_EQ(parsed.blocks[1].entries[0].timeStamp, 2040u);
  EXPECT_EQ(parsed.blocks[0].entries.back().timeStamp, 2000u);
  // Audio behind the last picture of a second stays in that second's block.
  EXPECT_EQ(zorv::format::RecordType(parsed.blocks[1].entries.back().nalWord), 0xC1);
  EXPECT_EQ(parsed.blocks[1].entries.back().timeStamp, 3020u);
  EXPECT_EQ(parsed.blocks[2].entries[0].timeStamp, 3040u);

  ASSERT_EQ(parsed.events.size(), 3u);
  EXPECT_EQ(parsed.events[0].nalWord, 0x80E51u);
  EXPECT_EQ(parsed.events[0].offset, 0u);
  EXPECT_EQ(parsed.events[1].nalWord, 0xE61u);
  EXPECT_EQ(parsed.events[1].offset, 2472u);
  EXPECT_EQ(parsed.events[1].value, 5u);
  EXPECT_EQ(parsed.events[2].offset, 3921u);
  EXPECT_EQ(parsed.events[2].value, 2u);
  EXPECT_EQ(LoadLE32(f.data() + 2472 + 10), 5u);
}

}  // namespace
