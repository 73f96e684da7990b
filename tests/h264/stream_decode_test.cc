// The driver's headers and the model encoder together, through the steps the
// scheduler and the stream ring take, decoded by libavcodec.
#include <gtest/gtest.h>

#include <cstdio>

#include "h264/av_decoder.h"
#include "h264/stream_assembler.h"

namespace {

using h264test::AvDecoder;
using h264test::I420;
using h264test::StreamAssembler;

struct Size {
  int width;
  int height;
};

// The picture sizes of both video standards.
const Size kSizes[] = {{88, 60},   {176, 120}, {352, 120}, {352, 240}, {704, 240}, {720, 240},
                       {704, 480}, {720, 480}, {88, 72},   {176, 144}, {352, 144}, {352, 288},
                       {704, 288}, {720, 288}, {704, 576}, {720, 576}};

constexpr int kPictures = 5;

bool FitsPcm(const Size& s) { return (s.width / 16) * (s.height / 16) * 3111 + 128 <= 0x300000; }

class EveryPictureSize : public testing::TestWithParam<Size> {};

TEST_P(EveryPictureSize, IdrAndPPicturesDecode) {
  const Size size = GetParam();
  constexpr int kQp = 28;
  StreamAssembler assembler(size.width, size.height, kQp, 25);
  AvDecoder decoder;
  std::vector<I420> inputs;
  std::vector<I420> reconstructions;
  for (int t = 0; t < kPictures; ++t) {
    inputs.push_back(h264test::MovingPattern(size.width, size.height, t));
    const auto picture = assembler.EncodeNext(inputs.back());
    EXPECT_EQ(picture.intra, t == 0);
    EXPECT_LE(picture.encoderBits, 0x300000u);
    reconstructions.push_back(assembler.LastReconstruction());
    ASSERT_TRUE(decoder.Decode(picture.units)) << "picture " << t;
  }
  ASSERT_TRUE(decoder.Finish());
  const auto& decoded = decoder.Pictures();
  ASSERT_EQ(decoded.size(), static_cast<size_t>(kPictures));
  const int w = size.width / 16 * 16;
  const int h = size.height / 16 * 16;
  double worst = 99;
  for (int t = 0; t < kPictures; ++t) {
    ASSERT_EQ(decoded[t].width, w);
    ASSERT_EQ(decoded[t].height, h);
    // The model's reconstruction is the decoder's picture, bit for bit.
    for (int p = 0; p < 3; ++p) EXPECT_EQ(decoded[t].planes[p], reconstructions[t].planes[p]) << t;
    const I420 aligned = inputs[t].Crop(w, h);
    if (FitsPcm(size)) {
      for (int p = 0; p < 3; ++p) EXPECT_EQ(decoded[t].planes[p], aligned.planes[p]) << "picture " << t << " plane " << p;
    }
    worst = std::min(worst, h264test::Psnr(decoded[t], aligned));
  }
  if (!FitsPcm(size)) {
    std::printf("%dx%d: lowest PSNR %.2f dB over %d pictures\n", size.width, size.height, worst, kPictures);
    EXPECT_GE(worst, 30.0);
  }
}

INSTANTIATE_TEST_SUITE_P(H264, EveryPictureSize, testing::ValuesIn(kSizes), [](const auto& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
});

}  // namespace
