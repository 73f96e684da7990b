// The driver's headers and the model encoder together, through the steps the
// scheduler and the stream ring take, decoded by libavcodec.
#include <gtest/gtest.h>

#include <cstdio>
#include <tuple>

#include "h264/av_decoder.h"
#include "h264/picture_sizes.h"
#include "h264/stream_assembler.h"

namespace {

using h264test::AvDecoder;
using h264test::I420;
using h264test::StreamAssembler;

using h264test::Size;

// Five pictures stay inside one GOP of 25, so only the first is intra.
constexpr int kPictures = 5;

// Each macroblock counts 3111 plus a fixed 128, checked against 0x300000. For example, 176 x 144
// has 99 macroblocks, giving 99 * 3111 + 128 = 308117, which fits.
bool FitsPcm(const Size& s) { return (s.width / 16) * (s.height / 16) * 3111 + 128 <= 0x300000; }

// Up to QP 30 the sizes where I_PCM fits are coded losslessly; every other size
// and every higher QP is lossy.
class EveryPictureSize : public testing::TestWithParam<std::tuple<Size, int>> {};

TEST_P(EveryPictureSize, IdrAndPPicturesDecode) {
  const Size size = std::get<0>(GetParam());
  const int qp = std::get<1>(GetParam());
  // Exact equality with the input is checked only when both the size test and the QP limit allow
  // it.
  const bool lossless = FitsPcm(size) && qp <= cardmodel::kPcmMaxQp;
  // The assembler gets a GOP length of 25.
  StreamAssembler assembler(size.width, size.height, qp, 25);
  AvDecoder decoder;
  std::vector<I420> inputs;
  std::vector<I420> reconstructions;
  for (int t = 0; t < kPictures; ++t) {
    inputs.push_back(h264test::MovingPattern(size.width, size.height, t));
    const auto picture = assembler.EncodeNext(inputs.back());
    EXPECT_EQ(picture.intra, t == 0);
    EXPECT_LE(picture.encoderBits, 0x300000u);
    // The reconstruction is taken right after each encode, before the next encode reuses the
    // model's buffers.
    reconstructions.push_back(assembler.LastReconstruction());
    ASSERT_TRUE(decoder.Decode(picture.units)) << "picture " << t;
  }
  ASSERT_TRUE(decoder.Finish());
  const auto& decoded = decoder.Pictures();
  ASSERT_EQ(decoded.size(), static_cast<size_t>(kPictures));
  const int w = size.width / 16 * 16;
  const int h = size.height / 16 * 16;
  // The starting value 99 matches what Psnr returns for identical pictures, so a lossless run
  // reports 99.
  double worst = 99;
  for (int t = 0; t < kPictures; ++t) {
    ASSERT_EQ(decoded[t].width, w);
    ASSERT_EQ(decoded[t].height, h);
    // The model's reconstruction is the decoder's picture, bit for bit.
    for (int p = 0; p < 3; ++p) EXPECT_EQ(decoded[t].planes[p], reconstructions[t].planes[p]) << t;
    // The decoder returns only whole macroblocks, so the input is cropped to w x h before
    // comparing.
    const I420 aligned = inputs[t].Crop(w, h);
    if (lossless) {
      for (int p = 0; p < 3; ++p) EXPECT_EQ(decoded[t].planes[p], aligned.planes[p]) << "picture " << t << " plane " << p;
    }
    worst = std::min(worst, h264test::Psnr(decoded[t], aligned));
  }
  if (!lossless) {
    std::printf("%dx%d at QP %d: lowest PSNR %.2f dB over %d pictures\n", size.width, size.height, qp, worst,
                kPictures);
    EXPECT_GE(worst, 30.0);
  }
}

// Every size is run at QP 28 and QP 36. The test names come out as, for example, 176x144Qp28.
INSTANTIATE_TEST_SUITE_P(H264, EveryPictureSize,
                         testing::Combine(testing::ValuesIn(h264test::kPictureSizes), testing::Values(28, 36)),
                         [](const auto& info) {
                           const Size size = std::get<0>(info.param);
                           return std::to_string(size.width) + "x" + std::to_string(size.height) + "Qp" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
