// The stream file records: exact bytes of each builder, round trips through the
// parsers, and the bounds every parser keeps.
#include <gtest/gtest.h>

#include <vector>

#include "SDK/storekit/format/stream_format.h"

namespace {

using namespace zorv::format;
using Bytes = std::vector<uint8_t>;

TEST(StreamFormat, BuildersWriteLittleEndianBytes) {
  Bytes b(kBlockHeaderSize);
  // A block header holds the start code, a tag word (tag 0x78 in the low byte, the number 0x1C4
  // above it), the 32-bit previous offset, then the 16-bit block number 3 and entry count 0x2A.
  StoreBlockHeader(b.data(), MakeBlockHeader(0x1C4, 0x12345678, 3, 0x2A));
  EXPECT_EQ(b, (Bytes{0, 0, 0, 1, 0x78, 0xC4, 0x01, 0x00, 0x78, 0x56, 0x34, 0x12, 3, 0, 0x2A, 0}));

  Bytes e(kBlockEntrySize);
  // The nal word keeps the record type 0xB1 in its low byte and the length 0x123 above it. The
  // offset follows, then 5000 as 0x1388.
  StoreBlockEntry(e.data(), {MakeNalWord(0xB1, 0x123), 0x0A0B0C0D, 5000});
  EXPECT_EQ(e, (Bytes{0xB1, 0x23, 0x01, 0x00, 0x0D, 0x0C, 0x0B, 0x0A, 0x88, 0x13, 0, 0}));

  Bytes c(kChunkHeaderSize);
  // A chunk header is the start code, the tag byte 0x77 and a 24-bit count of 2.
  StoreChunkHeader(c.data(), MakeChunkHeader(kTagEvent, 2));
  EXPECT_EQ(c, (Bytes{0, 0, 0, 1, 0x77, 2, 0, 0}));

  Bytes s(kSecondEntrySize);
  // A second entry holds a 32-bit block offset, a 16-bit block length and a 16-bit key-picture
  // count.
  StoreSecondEntry(s.data(), {0x1000, 0x0FF4, 2});
  EXPECT_EQ(s, (Bytes{0x00, 0x10, 0, 0, 0xF4, 0x0F, 2, 0}));

  Bytes w(kEventEntrySize);
  StoreEventEntry(w.data(), {MakeNalWord(0x61, 14), 40, 7, 5});
  EXPECT_EQ(w, (Bytes{0x61, 14, 0, 0, 40, 0, 0, 0, 7, 0, 0, 0, 5, 0, 0, 0}));
}

TEST(StreamFormat, TailRoundTripAndShortForm) {
  ZORV_FILE_TAIL t = MakeEmptyTail();
  t.tagWord = MakeTagWord(kTagTail, 24);
  t.secondOffset = 1000;
  t.recordCount = 77;
  t.firstTimeStamp = 40;
  t.lastTimeStamp = 3000;
  t.largestPayload = 2062;
  t.largestBlock = 412;
  t.longestRun = 24;
  t.eventLength = 56;
  t.eventOffset = 1024;
  Bytes file(200, 0xEE);
  StoreFileTail(file.data() + file.size() - kFileTailSize, t);
  const uint8_t* tail = file.data() + file.size() - kFileTailSize;
  // StoreFileTail writes 512 at byte 36, which reads back as constant512, and zeroes bytes 48 to
  // 87.
  EXPECT_EQ(zorv::LoadLE32(tail + 36), 512u);
  for (size_t i = 48; i < 88; ++i) EXPECT_EQ(tail[i], 0) << i;

  ZORV_FILE_TAIL back{};
  ASSERT_EQ(FindTail(file.data() + file.size(), file.size(), back), TailForm::kFull);
  EXPECT_EQ(TagNumber(back.tagWord), 24u);
  EXPECT_EQ(back.secondOffset, 1000u);
  EXPECT_EQ(back.recordCount, 77u);
  EXPECT_EQ(back.lastTimeStamp, 3000u);
  EXPECT_EQ(back.longestRun, 24u);
  EXPECT_EQ(back.constant512, 512u);
  EXPECT_EQ(back.eventOffset, 1024u);

  // The short tail stands as the last 36 bytes; the 'w' fields read as zero.
  Bytes disk(100, 0xEE);
  // The 0xEE fill in front of the tail must not be taken for either form. back still holds the
  // full read, so the zeros read below show that the short form resets those fields.
  StoreShortTail(disk.data() + disk.size() - kShortTailSize, t);
  ASSERT_EQ(FindTail(disk.data() + disk.size(), disk.size(), back), TailForm::kShort);
  EXPECT_EQ(back.largestBlock, 412u);
  EXPECT_EQ(back.eventLength, 0u);
  EXPECT_EQ(back.constant512, 0u);

  // Neither form, or too few bytes for either.
  Bytes none(100, 0);
  EXPECT_EQ(FindTail(none.data() + none.size(), none.size(), back), TailForm::kNone);
  // 35 bytes are one too few even for the short tail.
  EXPECT_EQ(FindTail(disk.data() + disk.size(), 35, back), TailForm::kNone);
}

// Only the start code and the tag byte decide; the 0xFF count bytes are never judged, and 7 bytes
// are too few.
TEST(StreamFormat, ChunkHeadIsStartCodeAndTagByteOnly) {
  Bytes h{0, 0, 0, 1, 0x79, 0xFF, 0xFF, 0xFF};
  EXPECT_TRUE(IsChunkHead(h.data(), h.size(), kTagSecond));
  EXPECT_FALSE(IsChunkHead(h.data(), h.size(), kTagEvent));
  EXPECT_FALSE(IsChunkHead(h.data(), 7, kTagSecond));
  h[3] = 0;
  EXPECT_FALSE(IsChunkHead(h.data(), h.size(), kTagSecond));
}

// Type 0xB5 entries whose length, offset and last field all equal their index, under a header that
// is zero apart from the entry count.
Bytes MakeBlock(uint16_t entries) {
  Bytes b(BlockLength(entries));
  StoreBlockHeader(b.data(), MakeBlockHeader(0, 0, 0, entries));
  for (uint16_t i = 0; i < entries; ++i)
    StoreBlockEntry(b.data() + kBlockHeaderSize + kBlockEntrySize * i, {MakeNalWord(0xB5, i), i, i});
  return b;
}

TEST(StreamFormat, ParseBlockKeepsToBytesGivenAndReaderLimit) {
  EXPECT_EQ(kMaxBlockEntries, 340u);
  ZORV_BLOCK_HEADER h{};
  uint32_t length = 0;
  Bytes full = MakeBlock(340);
  ASSERT_TRUE(ParseBlock(full.data(), full.size(), h, &length));
  // 16 + 340 * 12 = 4096 bytes, the most readers take.
  EXPECT_EQ(length, 4096u);
  EXPECT_EQ(PayloadLength(BlockEntryAt(full.data(), 339).nalWord), 339u);

  Bytes over = MakeBlock(341);  // 4108 bytes: more than readers accept
  EXPECT_FALSE(ParseBlock(over.data(), over.size(), h));
  EXPECT_FALSE(ParseBlock(full.data(), full.size() - 1, h));  // cut short
  Bytes empty = MakeBlock(0);
  ASSERT_TRUE(ParseBlock(empty.data(), empty.size(), h, &length));
  EXPECT_EQ(length, 16u);
  // Byte 4 is the tag byte; the 'y' tag there stops the block from parsing.
  empty[4] = kTagSecond;
  EXPECT_FALSE(ParseBlock(empty.data(), empty.size(), h));
}

TEST(StreamFormat, ParseChunkChecksEntriesAgainstBytes) {
  // 8 header bytes + 2 * 8 entry bytes = 24.
  Bytes y(SecondIndexLength(2));
  StoreChunkHeader(y.data(), MakeChunkHeader(kTagSecond, 2));
  StoreSecondEntry(y.data() + 8, {0, 16, 0});
  StoreSecondEntry(y.data() + 16, {100, 40, 1});
  uint32_t count = 0;
  ASSERT_TRUE(ParseChunk(y.data(), y.size(), kTagSecond, &count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(SecondEntryAt(y.data(), 1).blockOffset, 100u);
  EXPECT_EQ(SecondEntryAt(y.data(), 1).keyPictures, 1u);
  EXPECT_FALSE(ParseChunk(y.data(), y.size() - 1, kTagSecond, &count));

  // 8 + 16 = 24 bytes, so the 23 tried below is one short.
  Bytes w(EventIndexLength(1));
  StoreChunkHeader(w.data(), MakeChunkHeader(kTagEvent, 1));
  StoreEventEntry(w.data() + 8, {MakeNalWord(0x51, 2062), 0, 10, 3000});
  ASSERT_TRUE(ParseChunk(w.data(), w.size(), kTagEvent, &count));
  EXPECT_EQ(EventEntryAt(w.data(), 0).value, 3000u);
  EXPECT_FALSE(ParseChunk(w.data(), 23, kTagEvent, &count));

  // A count near 2^24 cannot wrap the length check.
  Bytes huge{0, 0, 0, 1, kTagEvent, 0xFF, 0xFF, 0xFF};
  // A count of 0xFFFFFF would need 8 + 16 * 0xFFFFFF bytes, far more than the 8 given.
  EXPECT_FALSE(ParseChunk(huge.data(), huge.size(), kTagEvent, &count));
}

TEST(StreamFormat, ParsersRefuseShortInput) {
  uint8_t buf[88] = {};
  ZORV_BLOCK_HEADER bh;
  ZORV_BLOCK_ENTRY be;
  ZORV_CHUNK_HEADER ch;
  ZORV_SECOND_ENTRY se;
  ZORV_EVENT_ENTRY ee;
  ZORV_FILE_TAIL ft;
  // Each loader fails one byte below its size (16, 12, 8, 8, 16, 36, 88) and on a null pointer. An
  // all-zero 88 bytes still loads as a tail.
  EXPECT_FALSE(LoadBlockHeader(buf, 15, bh));
  EXPECT_FALSE(LoadBlockEntry(buf, 11, be));
  EXPECT_FALSE(LoadChunkHeader(buf, 7, ch));
  EXPECT_FALSE(LoadSecondEntry(buf, 7, se));
  EXPECT_FALSE(LoadEventEntry(buf, 15, ee));
  EXPECT_FALSE(LoadShortTail(buf, 35, ft));
  EXPECT_FALSE(LoadFileTail(buf, 87, ft));
  EXPECT_FALSE(LoadBlockHeader(nullptr, 16, bh));
  EXPECT_TRUE(LoadFileTail(buf, 88, ft));
}

}  // namespace
