// The model encoder at its limits: pictures that cannot fit the chip's bit cap,
// high QPs and the change between lossy and lossless pictures, P pictures where
// everything or nothing changed, back-to-back IDR pictures, and the join of
// header and slice data.
#include <gtest/gtest.h>

#include <random>

#include "driver/h264/header_writer.h"
#include "h264/av_decoder.h"
#include "h264/stream_assembler.h"

namespace {

using h264test::AvDecoder;
using h264test::I420;
using h264test::StreamAssembler;

I420 Noise(int width, int height, uint32_t seed, int spread) {
  std::mt19937 rng(seed);
  I420 pic = h264test::MovingPattern(width, height, static_cast<int>(seed));
  for (auto& plane : pic.planes) {
    for (auto& v : plane) v = static_cast<uint8_t>(std::clamp(v + static_cast<int>(rng() % (2 * spread + 1)) - spread, 0, 255));
  }
  return pic;
}

// Encodes the pictures, decodes them, and checks that the decoder shows the
// model's reconstruction; returns the bit counts.
std::vector<uint32_t> RoundTrip(StreamAssembler& assembler, const std::vector<I420>& inputs,
                                const std::vector<int>& qps) {
  AvDecoder decoder;
  std::vector<I420> recon;
  std::vector<uint32_t> bits;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const auto picture = assembler.EncodeNext(inputs[i], qps[i]);
    bits.push_back(picture.encoderBits);
    recon.push_back(assembler.LastReconstruction());
    EXPECT_TRUE(decoder.Decode(picture.units)) << i;
  }
  EXPECT_TRUE(decoder.Finish());
  EXPECT_EQ(decoder.Pictures().size(), inputs.size());
  for (size_t i = 0; i < decoder.Pictures().size() && i < recon.size(); ++i) {
    for (int p = 0; p < 3; ++p) EXPECT_EQ(decoder.Pictures()[i].planes[p], recon[i].planes[p]) << i << " " << p;
  }
  return bits;
}

TEST(EncoderLimits, NoisyFullSizePicturesStayUnderTheCapAndDecode) {
  StreamAssembler assembler(720, 576, 28, 25);
  // Low QPs on noise would need far more than the cap: the encoder codes the
  // picture at the lowest QP that fits, and every CAVLC table is used.
  const std::vector<I420> inputs = {Noise(720, 576, 1, 60), Noise(720, 576, 2, 60), Noise(720, 576, 3, 8)};
  const auto bits = RoundTrip(assembler, inputs, {4, 12, 20});
  for (uint32_t b : bits) EXPECT_LE(b, 0x300000u);
  EXPECT_GT(bits[0], 0x300000u / 2);  // the budget is used, not wasted
  EXPECT_GT(bits[1], 0x300000u / 2);
}

TEST(EncoderLimits, ATightCapFallsBackToPredictionOnlyMacroblocks) {
  // 40 kbit for 1620 macroblocks: most of them can only be predicted.
  constexpr uint32_t kCap = 40000;
  StreamAssembler assembler(720, 576, 28, 25, h264test::HeaderCopy::kContinued, kCap);
  const std::vector<I420> inputs = {Noise(720, 576, 7, 40), Noise(720, 576, 8, 40), h264test::MovingPattern(720, 576, 9)};
  for (uint32_t b : RoundTrip(assembler, inputs, {20, 20, 30})) EXPECT_LE(b, kCap);
}

TEST(EncoderLimits, HighQpPicturesAreLossyAndTheReconstructionFollows) {
  // Above QP 30 the filter smooths the edges of coded macroblocks; the next
  // reference must be the filtered picture.
  StreamAssembler assembler(176, 144, 40, 25);
  std::vector<I420> inputs;
  for (int t = 0; t < 4; ++t) inputs.push_back(h264test::MovingPattern(176, 144, t));
  RoundTrip(assembler, inputs, {40, 40, 45, 51});
}

TEST(EncoderLimits, PicturesAtQp30OrBelowComeBackExactlyAfterLossyOnes) {
  // A P picture at QP 30 or below on a lossy reference sends every macroblock
  // that differs from it as I_PCM, so the decoder shows the input again.
  StreamAssembler assembler(352, 288, 36, 25);
  const std::vector<int> qps = {36, 28, 40, 30, 51, 12};
  AvDecoder decoder;
  std::vector<I420> inputs;
  std::vector<I420> recon;
  for (size_t i = 0; i < qps.size(); ++i) {
    inputs.push_back(h264test::MovingPattern(352, 288, static_cast<int>(i)));
    const auto picture = assembler.EncodeNext(inputs.back(), qps[i]);
    recon.push_back(assembler.LastReconstruction());
    ASSERT_TRUE(decoder.Decode(picture.units)) << i;
  }
  ASSERT_TRUE(decoder.Finish());
  ASSERT_EQ(decoder.Pictures().size(), qps.size());
  for (size_t i = 0; i < qps.size(); ++i) {
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(decoder.Pictures()[i].planes[p], recon[i].planes[p]) << i;
      if (qps[i] <= cardmodel::kPcmMaxQp) {
        EXPECT_EQ(decoder.Pictures()[i].planes[p], inputs[i].planes[p]) << i;
      }
    }
    if (qps[i] > cardmodel::kPcmMaxQp) {
      EXPECT_LT(h264test::Psnr(decoder.Pictures()[i], inputs[i]), 60) << i;  // lossy
    }
  }
}

TEST(EncoderLimits, PPicturesWhereEverythingOrNothingChanged) {
  StreamAssembler assembler(704, 288, 28, 25);
  const I420 a = Noise(704, 288, 5, 30);
  const I420 b = Noise(704, 288, 6, 30);
  const auto bits = RoundTrip(assembler, {a, b, b}, {28, 28, 28});
  // 792 I_PCM macroblocks, then 792 again, then one skip run over all of them.
  EXPECT_GT(bits[0], 792u * 3072);
  EXPECT_GT(bits[1], 792u * 3072);
  EXPECT_LT(bits[2], 64u);
}

TEST(EncoderLimits, BackToBackIdrPicturesAreSeparatePictures) {
  // A key-frame interval of 1: every picture is an IDR picture, idr_pic_id
  // alternates 1, 0, 1, ... (headers of 81 and 79 bits), and each one decodes
  // to its own reconstruction.
  StreamAssembler assembler(176, 144, 28, 1);
  AvDecoder decoder;
  std::vector<I420> recon;
  for (int t = 0; t < 4; ++t) {
    const auto picture = assembler.EncodeNext(h264test::MovingPattern(176, 144, 5 * t));
    EXPECT_EQ(picture.headerBits, t % 2 == 0 ? 81u : 79u) << t;
    recon.push_back(assembler.LastReconstruction());
    ASSERT_TRUE(decoder.Decode(picture.units)) << t;
  }
  ASSERT_TRUE(decoder.Finish());
  ASSERT_EQ(decoder.Pictures().size(), recon.size());
  for (size_t i = 0; i < recon.size(); ++i) EXPECT_EQ(decoder.Pictures()[i].planes[0], recon[i].planes[0]) << i;
}

TEST(EncoderLimits, JoinedHeaderWordsNeedEmulationPreventionToo) {
  // A P slice with frame_num 0 (after 32768 frames of one GOP) has the header
  // bytes E0 00 00 00: copied as they are, a start code appears inside the unit.
  uint8_t header[capdrv::kHeaderBufferBytes] = {};
  const uint32_t headerBits = capdrv::WriteSliceHeader(header, 0, 0, 0, 3, 0);
  std::vector<uint8_t> encoder(64, 0);
  encoder[3] = 0x40;  // the slice data after the header bits
  const uint32_t encoderBits = 40;
  auto hasStartCode = [](const std::vector<uint8_t>& unit) {
    for (size_t i = 6; i < unit.size(); ++i) {
      if (unit[i - 2] == 0 && unit[i - 1] == 0 && unit[i] <= 2) return i + 1 < unit.size() - 3;
    }
    return false;
  };
  const auto asIs = StreamAssembler::SliceUnit(header, headerBits, encoder.data(), encoderBits, h264test::HeaderCopy::kAsIs);
  const auto continued =
      StreamAssembler::SliceUnit(header, headerBits, encoder.data(), encoderBits, h264test::HeaderCopy::kContinued);
  EXPECT_TRUE(hasStartCode(asIs));
  EXPECT_FALSE(hasStartCode(continued));
  EXPECT_EQ(continued[5], 0xE0);
  EXPECT_EQ(continued[8], 0x03);
}

}  // namespace
