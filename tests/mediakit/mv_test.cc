/*
 * Tests a frame builder and two parsers from ZORV_MediaKit. A handle from ZORV_CreateMV_Init
 * builds frames through ZORV_CreateMV_Create, and ZORV_PickMV reads the timestamp, type and data
 * of such a frame back out. ZORV_PickPIC finds a picture record in frames made by the support
 * MakeFrame helper. The tests pin exact return codes, -1 or -980 depending on which argument is
 * bad, and check that a failed build or pick leaves its output pointer null and its size zero.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ZORV_MediaKit.h"
#include "support/frames.h"

namespace {

using zorv::test::Bytes;
using zorv::test::MakeFrame;

// Each test gets a fresh handle, and TearDown expects its release to return 0.
class MvBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ZORV_CreateMV_Init(&handle_), 0); }
  void TearDown() override { EXPECT_EQ(ZORV_CreateMV_Release(handle_), 0); }

  // The outputs are seeded with pointer 1 and length 99, so a failure check proves the call wrote
  // null and 0 rather than leaving them as they were. A success returns a copy of the frame's
  // bytes.
  Bytes Build(uint32_t ts, uint32_t type, Bytes data, int expect = 0) {
    uint8_t none = 0;  // a non-null data pointer for empty data
    ZORV_MV_INFO info{ts, type, static_cast<uint32_t>(data.size()), data.empty() ? &none : data.data()};
    uint8_t* frame = reinterpret_cast<uint8_t*>(1);
    uint32_t length = 99;
    EXPECT_EQ(ZORV_CreateMV_Create(handle_, &info, &frame, &length), expect);
    if (expect != 0) {
      EXPECT_EQ(frame, nullptr);
      EXPECT_EQ(length, 0u);
      return {};
    }
    return Bytes(frame, frame + length);
  }

  void* handle_ = nullptr;
};

TEST_F(MvBuilderTest, EventFrameByteForByte) {
  // The whole frame is compared, so any change in its header, record layout or padding fails here.
  const Bytes frame = Build(5000, 0x61, {0, 0, 0, 0, 5, 0, 0, 0});
  const Bytes expected = {0x00, 0x00, 0x01, 0x71, 0x50, 0x00, 0x18, 0x00, 0x12, 0x00, 0x00,
                          0x00, 0x88, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x61, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x1B,
                          0x61, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
  EXPECT_EQ(frame, expected);
}

TEST_F(MvBuilderTest, RuleFrameRoundTrip) {
  Bytes block(2056);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  block[2] = 1;
  Bytes frame = Build(123456, 0x51, block);
  // 2090 = 34 + 2056: the data follows a 34-byte head unchanged.
  ASSERT_EQ(frame.size(), 2090u);
  EXPECT_EQ(Bytes(frame.begin() + 34, frame.end()), block);
  EXPECT_EQ(Bytes(frame.begin() + 20, frame.begin() + 24), Bytes(4, 0));  // reserved written as 0

  ZORV_MV_INFO info{};
  ASSERT_EQ(ZORV_PickMV(frame.data(), static_cast<uint32_t>(frame.size()), &info), 0);
  EXPECT_EQ(info.timeStamp, 123456u);
  EXPECT_EQ(info.type, 0x51u);
  EXPECT_EQ(info.dataLength, 2056u);
  // info.data points into the frame itself rather than at a copy.
  EXPECT_EQ(info.data, frame.data() + 34);
}

TEST_F(MvBuilderTest, SizeLimitsAndTypeMasking) {
  // 20446 + 34 = 20480, the largest frame accepted. One more data byte is refused with -1.
  EXPECT_EQ(Build(0, 0x61, Bytes(20446, 3)).size(), 20480u);
  Build(0, 0x61, Bytes(20447, 3), -1);

  // Only the low byte of type 0x1265 is kept: 0x65 is written at bytes 24 and 33 and read back as
  // the type.
  const Bytes empty = Build(7, 0x1265, {});
  ASSERT_EQ(empty.size(), 34u);
  EXPECT_EQ(empty[24], 0x65);
  EXPECT_EQ(empty[33], 0x65);
  ZORV_MV_INFO info{};
  ASSERT_EQ(ZORV_PickMV(empty.data(), 34, &info), 0);
  EXPECT_EQ(info.type, 0x65u);
  EXPECT_EQ(info.dataLength, 0u);
}

TEST_F(MvBuilderTest, RefusesBadArguments) {
  uint8_t data[4] = {};
  ZORV_MV_INFO info{0, 0x61, 4, data};
  uint8_t* frame = nullptr;
  uint32_t length = 0;
  // A null handle, info or info.data gives -1. A null output pointer, or a null target for Init,
  // gives -980. Release accepts null and returns 0.
  EXPECT_EQ(ZORV_CreateMV_Create(nullptr, &info, &frame, &length), -1);
  EXPECT_EQ(ZORV_CreateMV_Create(handle_, nullptr, &frame, &length), -1);
  info.data = nullptr;
  EXPECT_EQ(ZORV_CreateMV_Create(handle_, &info, &frame, &length), -1);
  info.data = data;
  EXPECT_EQ(ZORV_CreateMV_Create(handle_, &info, nullptr, &length), -980);
  EXPECT_EQ(ZORV_CreateMV_Create(handle_, &info, &frame, nullptr), -980);
  EXPECT_EQ(ZORV_CreateMV_Init(nullptr), -980);
  EXPECT_EQ(ZORV_CreateMV_Release(nullptr), 0);
}

TEST(PickMV, KeepsInfoForShortFramesAndZeroesItForMalformedOnes) {
  void* h = nullptr;
  ASSERT_EQ(ZORV_CreateMV_Init(&h), 0);
  uint8_t data[8] = {0, 0, 0, 0, 5, 0, 0, 0};
  ZORV_MV_INFO in{9, 0x61, 8, data};
  uint8_t* built = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(ZORV_CreateMV_Create(h, &in, &built, &length), 0);
  Bytes frame(built, built + length);
  ZORV_CreateMV_Release(h);

  // The sentinel's distinct values show whether a failed pick touched info.
  const ZORV_MV_INFO sentinel{1, 2, 3, reinterpret_cast<uint8_t*>(4)};
  ZORV_MV_INFO info = sentinel;
  auto kept = [&] {
    return info.timeStamp == 1 && info.type == 2 && info.dataLength == 3 &&
           info.data == reinterpret_cast<uint8_t*>(4);
  };
  // A 33-byte frame is one byte short of the 34-byte head and is refused before info is written.
  Bytes short33(frame.begin(), frame.begin() + 33);
  EXPECT_EQ(ZORV_PickMV(short33.data(), 33, &info), -1);
  EXPECT_TRUE(kept());
  EXPECT_EQ(ZORV_PickMV(nullptr, 42, &info), -1);
  EXPECT_EQ(ZORV_PickMV(frame.data(), 42, nullptr), -1);

  // A first record whose payload runs past the frame, or that is too short to
  // hold the unit prefix, gives no data range; info is zeroed before the
  // record head is read.
  auto zeroed = [&] {
    return info.timeStamp == 0 && info.type == 0 && info.dataLength == 0 && info.data == nullptr;
  };
  // Dropping the last byte leaves the first record claiming more bytes than the frame holds.
  Bytes cut(frame.begin(), frame.end() - 1);
  EXPECT_EQ(ZORV_PickMV(cut.data(), static_cast<uint32_t>(cut.size()), &info), -1);
  EXPECT_TRUE(zeroed());
  info = sentinel;
  Bytes tiny = frame;
  zorv::StoreNalHeader(tiny.data() + 24, 0x61, 5);
  EXPECT_EQ(ZORV_PickMV(tiny.data(), static_cast<uint32_t>(tiny.size()), &info), -1);
  EXPECT_TRUE(zeroed());

  // Data shorter than the 8 bytes that hold the alarm mask is reported as it is.
  Bytes four = frame;
  // 38 = 34 + 4, so the data is 4 bytes long. The word at offset 4 lies past it and reads as 0.
  zorv::StoreNalHeader(four.data() + 24, 0x61, 10);
  four.resize(38);
  ASSERT_EQ(ZORV_PickMV(four.data(), 38, &info), 0);
  EXPECT_EQ(info.dataLength, 4u);
  EXPECT_EQ(zorv::MvDataWord(info, 4), 0u);
}

TEST(PickPIC, Table) {
  const Bytes bmp = {'B', 'M', 1, 2, 3, 4, 5};
  const Bytes video = MakeFrame(0x21, 0, {{0xB1, {0, 0, 0, 1, 0x65, 1, 2, 3}}});
  const Bytes withPicture = MakeFrame(
      0x21, 0, {{0xB1, {0, 0, 0, 1, 0x65, 1, 2, 3}}, {0xB1, zorv::test::Concat({{0, 0, 0, 1, 0x18, 0x81}, bmp})}});
  Bytes overrun = MakeFrame(0x21, 0, {{0xB1, zorv::test::Concat({{0, 0, 1, 0x18, 0x80}, bmp})}});
  zorv::StoreNalHeader(overrun.data() + 24, 0xB1, 100);  // record runs past the frame
  Bytes noMagic = withPicture;
  noMagic[3] = 0x72;

  struct Case {
    const char* name;
    Bytes frame;
    int32_t length;  // -1: the frame's size
    int result;
    size_t offset;
    uint32_t size;
  } cases[] = {
      {"picture in second record", withPicture, -1, 0, withPicture.size() - bmp.size(), 7},
      {"video only", video, -1, -1, 0, 0},
      {"record runs past the frame", overrun, -1, -1, 0, 0},
      {"no magic", noMagic, -1, -980, 0, 0},
      {"32 bytes or less", withPicture, 32, -1, 0, 0},
      {"zeros hold no unit", MakeFrame(0x21, 0, {{0xB5, Bytes(9, 0)}}), -1, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each frame is copied into its own buffer so the returned pointer can be measured against
    // that buffer's start.
    Bytes exact(c.frame);
    const int32_t length = c.length < 0 ? static_cast<int32_t>(exact.size()) : c.length;
    // Outputs are seeded with 1 and 77, so failing cases prove they are set to null and 0.
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    uint32_t size = 77;
    ASSERT_EQ(ZORV_PickPIC(exact.data(), length, &data, &size), c.result);
    if (c.result != 0) {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(size, 0u);
      continue;
    }
    // For withPicture the 7 picture bytes are the frame's last bytes, so the offset is the frame
    // size minus 7.
    EXPECT_EQ(data - exact.data(), static_cast<ptrdiff_t>(c.offset));
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(data[-1], 0x81);
  }
  uint32_t size = 0;
  uint8_t* data = nullptr;
  EXPECT_EQ(ZORV_PickPIC(nullptr, 100, &data, &size), -1);
  EXPECT_EQ(ZORV_PickPIC(withPicture.data(), 100, nullptr, &size), -980);
  EXPECT_EQ(ZORV_PickPIC(withPicture.data(), 100, &data, nullptr), -980);
}

}  // namespace
