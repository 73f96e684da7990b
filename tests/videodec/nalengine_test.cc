// nalengine on its own: the size report and repeated call, start codes, and
// garbage.
#include <gtest/gtest.h>

#include <random>

#include "h264_records.h"
#include "nalengine.h"

namespace {

using zorv::test::Bytes;
using zorv::test::H264Fixture;
using zorv::test::LoadH264Fixture;
using zorv::test::Md5Hex;
using zorv::test::RecordsOf;

// A caller's picture buffer in the packed I420 layout.
struct PictureBuffer {
  PictureBuffer(uint32_t width, uint32_t height) : bytes(size_t{width} * height * 3 / 2) {
    picture.y = bytes.data();
    picture.u = picture.y + size_t{width} * height;
    picture.v = picture.u + size_t{width} * height / 4;
  }
  std::string Md5() const { return Md5Hex(bytes.data(), bytes.size()); }
  Bytes bytes;
  NalePicture picture{};
};

class NalengineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_ = LoadH264Fixture("cif");
    ASSERT_EQ(fixture_.frames.size(), 20u);
    engine_ = naleOpen(0, 0);
    ASSERT_NE(engine_, nullptr);
    ASSERT_EQ(naleSetDecodeFlag(engine_, 0), 0);
  }
  void TearDown() override { naleClose(engine_); }

  int Decode(const Bytes& unit, NalePicture& pic) {
    return naleDecodeOneNal(engine_, unit.data(), static_cast<uint32_t>(unit.size()), &pic, &reference_);
  }
  // Feeds one fixture frame's records, repeating a unit that asks for it when
  // `repeat`; the result of the last call.
  int DecodeFrame(size_t index, NalePicture& pic, bool repeat = true) {
    int r = NALE_CONSUMED;
    for (const auto& rec : RecordsOf(fixture_.frames[index])) {
      r = Decode(rec.payload, pic);
      if (repeat && r == NALE_CALL_AGAIN) r = Decode(rec.payload, pic);
    }
    return r;
  }

  H264Fixture fixture_;
  void* engine_ = nullptr;
  NalePicture reference_{};
};

TEST_F(NalengineTest, ReportsTheSizeThenWritesOnTheRepeatedCall) {
  const auto key = RecordsOf(fixture_.frames[0]);
  ASSERT_EQ(key.size(), 3u);
  PictureBuffer buf(352, 288);
  NalePicture& pic = buf.picture;
  for (int i : {0, 1}) {  // parameter sets complete nothing
    const int r = Decode(key[static_cast<size_t>(i)].payload, pic);
    EXPECT_NE(r, NALE_PICTURE_DONE);
    EXPECT_NE(r, NALE_CALL_AGAIN);
    EXPECT_EQ(pic.state, 0u);
  }
  EXPECT_EQ(Decode(key[2].payload, pic), NALE_CALL_AGAIN);
  EXPECT_EQ(pic.state, 1u);
  EXPECT_EQ(pic.width, 352u);
  EXPECT_EQ(pic.height, 288u);
  EXPECT_EQ(buf.Md5(), Md5Hex(Bytes(buf.bytes.size()).data(), buf.bytes.size())) << "nothing written yet";
  EXPECT_EQ(Decode(key[2].payload, pic), NALE_PICTURE_DONE);
  EXPECT_EQ(pic.state, 0u);
  EXPECT_EQ(buf.Md5(), fixture_.pictures[0].md5);
  // The size is known now: the next picture is written at once.
  EXPECT_EQ(DecodeFrame(1, pic), NALE_PICTURE_DONE);
  EXPECT_EQ(pic.state, 0u);
  EXPECT_EQ(buf.Md5(), fixture_.pictures[1].md5);
}

TEST_F(NalengineTest, CallerThatMovesOnGetsTheSizeReportedAgain) {
  PictureBuffer buf(352, 288);
  NalePicture none{};
  EXPECT_EQ(DecodeFrame(0, none, false), NALE_CALL_AGAIN);
  // No buffers came: the next unit is decoded, and its picture reported anew.
  EXPECT_EQ(DecodeFrame(1, none, false), NALE_CALL_AGAIN);
  EXPECT_EQ(none.state, 1u);
  // Repeating into missing planes writes nothing and fails.
  EXPECT_EQ(DecodeFrame(1, none, false), NALE_FAILED);
  EXPECT_EQ(DecodeFrame(2, buf.picture, false), NALE_CALL_AGAIN);
  EXPECT_EQ(DecodeFrame(2, buf.picture, false), NALE_PICTURE_DONE);
  EXPECT_EQ(buf.Md5(), fixture_.pictures[2].md5);
  // A caller that loses its buffers later gets the size reported anew.
  EXPECT_EQ(DecodeFrame(3, none, false), NALE_FAILED);
  EXPECT_EQ(DecodeFrame(4, buf.picture, false), NALE_CALL_AGAIN);
  EXPECT_EQ(buf.picture.state, 1u);
}

TEST_F(NalengineTest, UnitsWithoutStartCodesDecodeAlike) {
  PictureBuffer buf(352, 288);
  for (size_t i = 0; i < 4; ++i) {
    for (const auto& rec : RecordsOf(fixture_.frames[i])) {
      // The key frame's units with three-byte start codes, the others with none.
      const Bytes unit = zorv::test::WithStartCode(rec.payload, i == 0 ? 2 : 0);
      if (Decode(unit, buf.picture) == NALE_CALL_AGAIN) Decode(unit, buf.picture);
    }
    EXPECT_EQ(buf.Md5(), fixture_.pictures[i].md5) << "picture " << i;
  }
}

TEST_F(NalengineTest, GarbageIsConsumedAndTheNextKeyFrameDecodes) {
  PictureBuffer buf(352, 288);
  EXPECT_EQ(DecodeFrame(0, buf.picture), NALE_PICTURE_DONE);
  std::mt19937 rng(3);
  const uint8_t kHeaders[] = {0x67, 0x68, 0x65, 0x41, 0x06};  // SPS, PPS, IDR, slice, SEI
  for (int i = 0; i < 300; ++i) {
    Bytes unit(rng() % 3000);
    for (auto& b : unit) b = static_cast<uint8_t>(rng());
    if (!unit.empty() && i % 4 != 0) unit[0] = kHeaders[rng() % sizeof kHeaders];
    // A damaged picture may come out at any size; take it only when it fits.
    if (Decode(unit, buf.picture) == NALE_CALL_AGAIN && buf.picture.width == 352 &&
        buf.picture.height == 288) {
      Decode(unit, buf.picture);
    }
  }
  EXPECT_EQ(naleDecodeOneNal(engine_, nullptr, 10, &buf.picture, nullptr), NALE_CONSUMED);
  EXPECT_EQ(naleDecodeOneNal(engine_, buf.bytes.data(), 0, &buf.picture, nullptr), NALE_CONSUMED);
  EXPECT_EQ(DecodeFrame(10, buf.picture), NALE_PICTURE_DONE);
  EXPECT_EQ(buf.Md5(), fixture_.pictures[10].md5);
  EXPECT_EQ(DecodeFrame(11, buf.picture), NALE_PICTURE_DONE);
  EXPECT_EQ(buf.Md5(), fixture_.pictures[11].md5);
}

TEST(NalengineCalls, NullHandlesAndFlags) {
  NalePicture pic{};
  const uint8_t unit[] = {0, 0, 0, 1, 0x67};
  EXPECT_EQ(naleDecodeOneNal(nullptr, unit, sizeof unit, &pic, &pic), NALE_FAILED);
  EXPECT_EQ(naleSetDecodeFlag(nullptr, 0), NALE_FAILED);
  naleClose(nullptr);
  void* engine = naleOpen(0, 0);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(naleSetDecodeFlag(engine, 1), NALE_FAILED);
  EXPECT_EQ(naleDecodeOneNal(engine, unit, sizeof unit, nullptr, &pic), NALE_FAILED);
  naleClose(engine);
}

}  // namespace
