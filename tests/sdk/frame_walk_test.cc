/*
 * Checks the frame helpers one by one. The first four bytes are tested for the magic, and the
 * 24-byte header is stored and loaded little-endian. A record walk hands over whole records from
 * the header-length offset and reports how it stopped. A private unit is searched for inside a
 * payload, and a data word is read that counts only the bytes present. Each input is copied into a
 * buffer of its exact length, so a read past it shows up under AddressSanitizer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/frames.h"
#include "zorv_frame_walk.h"

namespace zorv {
namespace {

using test::Bytes;
using test::MakeFrame;

// The type and length of each record the walk handed over, in order, and how the walk stopped.
struct Walked {
  std::vector<uint8_t> types;
  std::vector<uint32_t> lengths;
  WalkEnd end;
};

// Walks a copy of the frame held in a buffer of exactly its length, so that
// AddressSanitizer catches any read past it.
Walked Walk(const Bytes& frame) {
  std::vector<uint8_t> exact(frame);
  Walked w;
  // Returning true asks the walk to go on to the next record.
  w.end = WalkRecords(exact.data(), exact.size(), [&](const NalRecord& r) {
    w.types.push_back(r.type);
    w.lengths.push_back(r.length);
    return true;
  });
  return w;
}

TEST(FrameHeader, HasMagicTestsOnlyTheFirstFourBytes) {
  struct Case {
    Bytes bytes;
    bool expected;
  } cases[] = {
      {{0x00, 0x00, 0x01, 0x71}, true},
      {{0x00, 0x00, 0x01, 0x71, 0xFF, 0xFF}, true},
      {{0x00, 0x00, 0x00, 0x71}, false},
      {{0x01, 0x00, 0x00, 0x71}, false},
      {{0x00, 0x00, 0x01}, false},  // too short to hold the magic
      {{}, false},
  };
  for (const Case& c : cases) {
    // An empty case passes nullptr with length 0.
    Bytes exact(c.bytes);
    EXPECT_EQ(ZORV_FRAME_HEADER::HasMagic(exact.empty() ? nullptr : exact.data(), exact.size()),
              c.expected);
  }
}

TEST(FrameHeader, StoreAndLoadRoundTripEveryField) {
  uint8_t raw[24];
  std::fill(std::begin(raw), std::end(raw), 0xEE);
  // The buffer is filled with 0xEE first, so the four trailing zeros show that the store writes
  // all 24 bytes. Magic, kind 0x21 and header length 24 come first, then body length, time stamp
  // and 7 as 32-bit values, all little-endian.
  StoreFrameHeader(raw, MakeFrameHeader(0x21, 0x01020304, 0xA0B0C0D0, 7));
  const Bytes expected = {0x00, 0x00, 0x01, 0x71, 0x21, 0x00, 0x18, 0x00, 0x04, 0x03, 0x02, 0x01,
                          0xD0, 0xC0, 0xB0, 0xA0, 0x07, 0x00, 0x00, 0x00, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(raw, raw + 24), expected);
  ZORV_FRAME_HEADER h{};
  ASSERT_TRUE(LoadFrameHeader(raw, 24, h));
  EXPECT_EQ(h.kind, 0x21);
  EXPECT_EQ(h.bodyLength, 0x01020304u);
  EXPECT_EQ(h.timeStamp, 0xA0B0C0D0u);
  // One byte short of the 24-byte header, loading fails.
  EXPECT_FALSE(LoadFrameHeader(raw, 23, h));
}

TEST(RecordWalk, HandsOverWholeRecordsOnly) {
  const Bytes two = MakeFrame(0x21, 0, {{0xA0, Bytes(5, 1)}, {0xB1, Bytes(3, 2)}});
  const Bytes zero = MakeFrame(0x21, 0, {{0xB5, {}}, {0xB5, Bytes(1, 9)}});
  const Bytes headerOnly = MakeFrame(0x21, 0, {});
  // A record head is four bytes. Leftover bytes shorter than a head, or a payload cut by one byte,
  // end the walk as kTruncated after the whole records before them. A 23-byte frame yields no
  // records at all.
  struct Case {
    const char* name;
    Bytes frame;
    std::vector<uint8_t> types;
    WalkEnd end;
  } cases[] = {
      {"two records", two, {0xA0, 0xB1}, WalkEnd::kComplete},
      {"header only", headerOnly, {}, WalkEnd::kComplete},
      {"zero-length payload", zero, {0xB5, 0xB5}, WalkEnd::kComplete},
      {"1 byte of a head left", test::Concat({two, Bytes(1, 0)}), {0xA0, 0xB1}, WalkEnd::kTruncated},
      {"3 bytes of a head left", test::Concat({two, Bytes(3, 0)}), {0xA0, 0xB1}, WalkEnd::kTruncated},
      {"last payload runs past", Bytes(two.begin(), two.end() - 1), {0xA0}, WalkEnd::kTruncated},
      {"shorter than a header", Bytes(two.begin(), two.begin() + 23), {}, WalkEnd::kTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Walked w = Walk(c.frame);
    EXPECT_EQ(w.types, c.types);
    EXPECT_EQ(w.end, c.end);
  }
}

TEST(RecordWalk, StartsAtTheHeaderLengthFieldAndRefusesOneBeyondTheFrame) {
  Bytes f = MakeFrame(0x21, 0, {{0xB5, Bytes(4, 0)}});
  // A header length of 28 skips the first record head: the walk sees only the
  // 4 payload bytes 00 00 00 00 as a head of type 0 and length 0.
  StoreLE16(f.data() + 6, 28);
  Walked w = Walk(f);
  EXPECT_EQ(w.types, std::vector<uint8_t>({0x00}));
  EXPECT_EQ(w.end, WalkEnd::kComplete);

  // A header length one past the frame's size fails FrameFits, and the walk hands over nothing.
  StoreLE16(f.data() + 6, static_cast<uint16_t>(f.size() + 1));
  EXPECT_FALSE(FrameFits(f.data(), f.size()));
  w = Walk(f);
  EXPECT_TRUE(w.types.empty());
  EXPECT_EQ(w.end, WalkEnd::kTruncated);
}

TEST(PrivateUnitSearch, Table) {
  // A start code is 00 00 01, with or without a leading 00. The next byte's low five bits give the
  // type (0x3A & 0x1F = 26), and the byte after it is the subtype. The data runs from there to the
  // payload's end, so the first match keeps the second unit inside its 7 bytes. A unit with no
  // data bytes is not found.
  struct Case {
    const char* name;
    Bytes payload;
    uint8_t type;
    bool found;
    uint8_t subtype;
    size_t dataOffset;
    size_t dataLength;
  } cases[] = {
      {"four-byte start code", {0, 0, 0, 1, 0x1A, 0xC1, 7, 8, 9}, 26, true, 0xC1, 6, 3},
      {"three-byte start code", {0, 0, 1, 0x1A, 0xC1, 7, 8, 9}, 26, true, 0xC1, 5, 3},
      {"top bits of the unit byte ignored", {0, 0, 1, 0x3A, 0xC0, 1}, 26, true, 0xC0, 5, 1},
      {"exactly six bytes", {0, 0, 1, 0x1A, 0xC0, 0x55}, 26, true, 0xC0, 5, 1},
      {"five bytes: empty data", {0, 0, 1, 0x1A, 0xC0}, 26, false, 0, 0, 0},
      {"other unit type", {0, 0, 1, 0x18, 0x80, 1, 2}, 26, false, 0, 0, 0},
      {"after leading bytes", {9, 9, 9, 0, 0, 1, 0x18, 0x81, 'B', 'M'}, 24, true, 0x81, 8, 2},
      {"first match wins", {0, 0, 1, 0x18, 0x80, 1, 0, 0, 1, 0x18, 0x81, 2}, 24, true, 0x80, 5, 7},
      {"empty payload", {}, 26, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes exact(c.payload);
    PrivateUnit unit{};
    ASSERT_EQ(FindPrivateUnit(exact.data(), exact.size(), c.type, unit), c.found);
    if (!c.found) continue;
    EXPECT_EQ(unit.subtype, c.subtype);
    // The data offset is measured from the start of the payload copy.
    EXPECT_EQ(unit.data - exact.data(), static_cast<ptrdiff_t>(c.dataOffset));
    EXPECT_EQ(unit.length, c.dataLength);
  }
}

TEST(MvDataWord, ReportsOnlyTheBytesThatAreThere) {
  uint8_t data[8] = {1, 2, 3, 4, 0x05, 0x00, 0x00, 0x80};
  ZORV_MV_INFO info{0, 0x61, 8, data};
  // Bytes 4 to 7 read little-endian give 0x80000005 when all eight are present. With dataLength 6
  // only 05 00 count, and with 4 none do.
  EXPECT_EQ(MvDataWord(info, 4), 0x80000005u);
  info.dataLength = 6;
  EXPECT_EQ(MvDataWord(info, 4), 0x0005u);
  info.dataLength = 4;
  EXPECT_EQ(MvDataWord(info, 4), 0u);
}

}  // namespace
}  // namespace zorv
