// The cutter on a hand-made stream: pictures of several slices stay in one
// frame, parameter sets open key frames, other units are left out, and every
// payload gets a four-byte start code.
#include <gtest/gtest.h>

#include "h264cut/annexb_cut.h"
#include "support/frames.h"

namespace {

using zorv::test::Bytes;
using zorv::test::MakeFrame;

TEST(H264Cut, GroupsSlicesAndOpensKeyFramesWithParameterSets) {
  const Bytes stream = {
      0, 0, 0, 1, 0x67, 0x42, 0x80,  // SPS
      0, 0, 1, 0x68, 0xCE,           // PPS, three-byte start code
      0, 0, 1, 0x06, 0x05, 0x80,     // SEI: left out
      0, 0, 1, 0x65, 0x88, 0x11,     // IDR slice, first_mb_in_slice 0
      0, 0, 1, 0x65, 0x40, 0x22,     // IDR slice, first_mb_in_slice 1
      0, 0, 0, 1, 0x09, 0xF0,        // access unit delimiter: left out
      0, 0, 0, 1, 0x41, 0x9A, 0x33,  // slice of the next picture
  };
  const std::vector<Bytes> frames = zorv::h264cut::CutIntoFrames(stream, 40);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], MakeFrame(ZORV_KIND_VIDEO_KEY, 0,
                                 {{0xA0, {0, 0, 0, 1, 0x67, 0x42, 0x80}},
                                  {0xA1, {0, 0, 0, 1, 0x68, 0xCE}},
                                  {0xB1, {0, 0, 0, 1, 0x65, 0x88, 0x11}},
                                  {0xB1, {0, 0, 0, 1, 0x65, 0x40, 0x22}}}));
  EXPECT_EQ(frames[1], MakeFrame(ZORV_KIND_VIDEO_NONKEY, 40, {{0xB5, {0, 0, 0, 1, 0x41, 0x9A, 0x33}}}));
}

TEST(H264Cut, StreamWithoutPicturesGivesNoFrames) {
  EXPECT_TRUE(zorv::h264cut::CutIntoFrames({}, 40).empty());
  EXPECT_TRUE(zorv::h264cut::CutIntoFrames({0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE}, 40).empty());
  EXPECT_TRUE(zorv::h264cut::CutIntoFrames({1, 2, 3, 4, 5}, 40).empty());
}

}  // namespace
