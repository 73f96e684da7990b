// Whole fixture streams through the exports: every picture's I420 bytes must
// hash to what ffmpeg decoded from the same stream.
#include <gtest/gtest.h>

#include <string>

#include "ZORV_MediaKit.h"
#include "h264_records.h"
#include "h264cut/annexb_cut.h"
#include "support/h264_fixture.h"
#include "videodec_handle.h"

namespace {

using zorv::test::Bytes;
using zorv::test::Decoder;
using zorv::test::H264Fixture;
using zorv::test::LoadH264Fixture;
using zorv::test::Md5Hex;

class FixtureTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureTest, EveryPictureMatchesFfmpeg) {
  const H264Fixture f = LoadH264Fixture(GetParam());
  ASSERT_FALSE(f.frames.empty());
  ASSERT_EQ(f.frames.size(), f.pictures.size());
  void* dec = nullptr;
  ASSERT_EQ(ZORV_VideoDec_Init(&dec), 0);
  for (size_t i = 0; i < f.frames.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "picture " << i);
    ZORV_VIDEO_PICTURE pic{};
    ASSERT_EQ(ZORV_VideoDec_Decode(dec, f.frames[i].data(), static_cast<int32_t>(f.frames[i].size()), &pic), 0);
    const auto& want = f.pictures[i];
    EXPECT_EQ(pic.format, 0u);
    ASSERT_EQ(pic.width, want.width);
    ASSERT_EQ(pic.height, want.height);
    ASSERT_EQ(pic.size, uint32_t{want.width} * want.height * 3 / 2);
    EXPECT_EQ(Md5Hex(pic.data, pic.size), want.md5);
  }
  EXPECT_EQ(ZORV_VideoDec_Release(dec), 0);
}

// The committed frame files are what h264cut makes of the committed streams.
TEST_P(FixtureTest, FramesAreTheCutStream) {
  const H264Fixture f = LoadH264Fixture(GetParam());
  ASSERT_FALSE(f.annexB.empty());
  EXPECT_EQ(zorv::h264cut::CutIntoFrames(f.annexB, 40), f.frames);
}

INSTANTIATE_TEST_SUITE_P(H264, FixtureTest, ::testing::Values("d1", "cif", "qcif", "resize"));

// Streams in the shapes of other encoders' output, cut into frames by h264cut
// (one record per slice). Pictures leave the decoder in output order: a stream
// with B pictures gives -1 for its first `delay` frames, then frame i gives
// picture i - delay; its last `delay` pictures never come, as nothing flushes
// the decoder.
struct ShapeCase {
  const char* name;
  const char* stream;
  bool slicesInOneRecord;  // all slices of a picture joined in one record
  size_t delay;
};

class ShapeTest : public ::testing::TestWithParam<ShapeCase> {};

std::vector<Bytes> ShapeFrames(const H264Fixture& f, bool slicesInOneRecord) {
  std::vector<Bytes> frames = zorv::h264cut::CutIntoFrames(f.annexB, 40);
  if (slicesInOneRecord) {
    for (Bytes& frame : frames) frame = zorv::test::WithSlicesInOneRecord(frame);
  }
  return frames;
}

TEST_P(ShapeTest, PicturesMatchFfmpegInOutputOrder) {
  const ShapeCase& c = GetParam();
  const H264Fixture f = LoadH264Fixture(std::string("shape_") + c.stream);
  const std::vector<Bytes> frames = ShapeFrames(f, c.slicesInOneRecord);
  ASSERT_EQ(frames.size(), 15u);
  ASSERT_EQ(f.pictures.size(), frames.size());
  Decoder dec;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    const int r = dec.Decode(frames[i]);
    if (i < c.delay) {
      EXPECT_EQ(r, -1);
      continue;
    }
    ASSERT_EQ(r, 0);
    const auto& want = f.pictures[i - c.delay];
    ASSERT_EQ(dec.picture.width, want.width);
    ASSERT_EQ(dec.picture.height, want.height);
    EXPECT_EQ(dec.Md5(), want.md5) << "picture " << i - c.delay;
  }
}

INSTANTIATE_TEST_SUITE_P(
    H264, ShapeTest,
    ::testing::Values(ShapeCase{"FourSlicesInSeparateRecords", "slices4", false, 0},
                      ShapeCase{"FourSlicesInOneRecord", "slices4", true, 0},
                      ShapeCase{"MainCabacFourSlices", "cabac_slices4", false, 0},
                      ShapeCase{"SliceMaxSize", "slice_max_size", false, 0},
                      ShapeCase{"TwoBFrames", "bframes2", false, 1},
                      ShapeCase{"HighFourSlicesTwoBFrames", "slices4_bframes2", false, 1},
                      ShapeCase{"DefaultBPyramid", "b_pyramid", false, 2},
                      ShapeCase{"OpenGop", "open_gop", false, 2},
                      ShapeCase{"MbaffInterlaced", "mbaff", false, 2},
                      ShapeCase{"Monochrome", "gray", false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Damage to one slice of picture 3 of a stream of four slices per picture.
// Nothing is concealed: a picture that lost its last slice never completes, and
// the frames up to the next key frame (an IDR every 8 pictures) give -1; a
// picture with a broken slice inside it comes out, its rows wrong, and so do
// the pictures that refer to it. From the key frame on, pictures are exact.
struct SliceDamageCase {
  const char* name;
  size_t slice;      // the record of frame 3 that is damaged
  bool cut;          // cut to half its length, else left out
  int untilKeyFrame;  // the result of frames 3 to 7
};

class SliceDamageTest : public ::testing::TestWithParam<SliceDamageCase> {};

TEST_P(SliceDamageTest, PicturesFromTheNextKeyFrameMatchFfmpeg) {
  const SliceDamageCase& c = GetParam();
  const H264Fixture f = LoadH264Fixture("shape_slices4");
  std::vector<Bytes> frames = ShapeFrames(f, false);
  ASSERT_EQ(frames.size(), 15u);
  std::vector<zorv::test::Record> records = zorv::test::RecordsOf(frames[3]);
  ASSERT_EQ(records.size(), 4u);
  if (c.cut) {
    records[c.slice].payload.resize(records[c.slice].payload.size() / 2);
  } else {
    records.erase(records.begin() + static_cast<ptrdiff_t>(c.slice));
  }
  frames[3] = zorv::test::MakeFrame(ZORV_KIND_VIDEO_NONKEY, 120, records);
  Decoder dec;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    const int r = dec.Decode(frames[i]);
    if (i >= 3 && i < 8) {
      EXPECT_EQ(r, c.untilKeyFrame);
      if (r == 0) {
        EXPECT_NE(dec.Md5(), f.pictures[i].md5);
      }
      continue;
    }
    ASSERT_EQ(r, 0);
    EXPECT_EQ(dec.Md5(), f.pictures[i].md5);
  }
}

INSTANTIATE_TEST_SUITE_P(H264, SliceDamageTest,
                         ::testing::Values(SliceDamageCase{"LastSliceLost", 3, false, -1},
                                           SliceDamageCase{"InnerSliceCut", 1, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pictures the I420 record cannot hold: every frame gives -1.
class RefusedShapeTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RefusedShapeTest, EveryFrameGivesMinusOne) {
  const H264Fixture f = LoadH264Fixture(std::string("shape_") + GetParam());
  const std::vector<Bytes> frames = ShapeFrames(f, false);
  ASSERT_EQ(frames.size(), 3u);
  Decoder dec;
  for (const Bytes& frame : frames) {
    EXPECT_EQ(dec.Decode(frame), -1);
    EXPECT_EQ(dec.picture.data, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(H264, RefusedShapeTest, ::testing::Values("10bit", "422"),
                         [](const auto& info) { return std::string("Stream_") + info.param; });

}  // namespace
