// Whole fixture streams through the exports: every picture's I420 bytes must
// hash to what ffmpeg decoded from the same stream.
#include <gtest/gtest.h>

#include <string>

#include "ZORV_MediaKit.h"
#include "h264cut/annexb_cut.h"
#include "support/h264_fixture.h"

namespace {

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

}  // namespace
