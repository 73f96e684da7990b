// The golden stream file: the frames of fixtures/stream/golden_stream.h
// recorded through the exports must give fixtures/stream/golden_3s.stream byte
// for byte. The committed file was checked by hand; the layout checked:
//
//   offset  bytes  content
//        0   2062  saved rule record 0x51 (00 00 00 01 1B 51 + 2056-byte block)
//     2062   2062  the rule frame's own record 0x51 again (it was the first frame)
//     4124     60  key frame ts 1000: 0xA0 (8, 67 6E 75 ..), 0xA1 (4), 0xB1 (48)
//      ...         payloads in AddStream order; event 0x61 payload at 4534
//                  (00 00 00 01 1B 61 00 00 00 00 05 00 00 00), 0x62 at 5983;
//                  the 0x32 frame at 1520 is not written (stream flag 1)
//     4943    508  block 0: 00 00 00 01, 78 00 00 00, 0, number 0, 41 entries:
//                  video ts 1000..2000 (28 records) and audio 1020..1980 (13);
//                  first entry A0 08 00 00 | 1C 10 00 00 | E8 03 00 00
//     6233    484  block 1: back link length 508, offset 4943; 39 entries,
//                  opened whole by the key group at 2040 (rel 1040 > 1000),
//                  ends with the picture at 3000
//     7486    484  block 2: back link 484 / 6233; opened by the audio frame at
//                  3020 (audio closes blocks too), key group at 3040 next; ends
//                  with audio 3980
//     7970     32  'y': 00 00 00 01 79 03 00 00, {4943, 508, 1}, {6233, 484, 1},
//                  {7486, 484, 1}
//     8002     72  'w': 00 00 00 01 77 04 00 00, {0x80E51, 0, 1000, 3000},
//                  {0x80E51, 2062, 1000, 3000}, {0xE61, 4534, 1500, 5},
//                  {0xE62, 5983, 2700, 2}
//     8074     88  tail: 7A 20 00 00 ('y' length 32), 'y' offset 7970, 119
//                  records, first 1000, last 3960, largest payload 2062,
//                  largest block 508, longest run 25 (between the keys at 1000
//                  and 2040), 512, 'w' length 72, 'w' offset 8002, 40 zeros
//   total 8162 bytes
#include <gtest/gtest.h>

#include <string>

#include "ZORV_StoreKit.h"
#include "fixtures/stream/golden_stream.h"
#include "storekit_writer/scratch_path.h"
#include "storekit_writer/stream_file_parse.h"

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
  ASSERT_EQ(expected.size(), 8162u);
  EXPECT_TRUE(recorded == expected) << "recorded " << recorded.size() << " bytes";
  std::remove(path.c_str());
}

TEST(GoldenFile, CommittedFileHoldsTheCheckedLayout) {
  const FileBytes f =
      zorv::test::ReadWholeFile(std::string(ZORV_FIXTURES) + "/stream/golden_3s.stream");
  ASSERT_EQ(f.size(), 8162u);
  const uint8_t rulePrefix[] = {0, 0, 0, 1, 0x1B, 0x51};
  EXPECT_TRUE(std::equal(rulePrefix, rulePrefix + 6, f.begin()));
  EXPECT_TRUE(std::equal(f.begin(), f.begin() + 2062, f.begin() + 2062));
  EXPECT_EQ(f[4124], 0x67);

  zorv::test::ParsedFile parsed;
  ASSERT_EQ(zorv::test::ParseClosedFile(f, parsed), "");
  const ZORV_FILE_TAIL& t = parsed.tail;
  EXPECT_EQ(t.secondOffset, 7970u);
  EXPECT_EQ(t.recordCount, 119u);
  EXPECT_EQ(t.firstTimeStamp, 1000u);
  EXPECT_EQ(t.lastTimeStamp, 3960u);
  EXPECT_EQ(t.largestPayload, 2062u);
  EXPECT_EQ(t.largestBlock, 508u);
  EXPECT_EQ(t.longestRun, 25u);
  EXPECT_EQ(t.eventOffset, 8002u);
  EXPECT_EQ(t.eventLength, 72u);

  ASSERT_EQ(parsed.blocks.size(), 3u);
  const uint32_t offsets[] = {4943, 6233, 7486};
  const size_t counts[] = {41, 39, 39};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(parsed.blocks[i].offset, offsets[i]);
    EXPECT_EQ(parsed.blocks[i].entries.size(), counts[i]);
    EXPECT_EQ(parsed.seconds[i].keyPictures, 1u);
  }
  // Key groups stay whole: blocks 1 and 2 hold A0, A1, B1 of their key frame together.
  EXPECT_EQ(zorv::format::RecordType(parsed.blocks[1].entries[0].nalWord), 0xA0);
  EXPECT_EQ(parsed.blocks[1].entries[0].timeStamp, 2040u);
  EXPECT_EQ(zorv::format::RecordType(parsed.blocks[2].entries[0].nalWord), 0xC1);
  EXPECT_EQ(zorv::format::RecordType(parsed.blocks[2].entries[1].nalWord), 0xA0);
  EXPECT_EQ(parsed.blocks[0].entries.back().timeStamp, 2000u);

  ASSERT_EQ(parsed.events.size(), 4u);
  EXPECT_EQ(parsed.events[2].nalWord, 0xE61u);
  EXPECT_EQ(parsed.events[2].offset, 4534u);
  EXPECT_EQ(parsed.events[2].value, 5u);
  EXPECT_EQ(parsed.events[3].offset, 5983u);
  EXPECT_EQ(parsed.events[3].value, 2u);
  EXPECT_EQ(LoadLE32(f.data() + 4534 + 10), 5u);
}

}  // namespace
