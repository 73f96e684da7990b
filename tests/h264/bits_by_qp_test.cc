// How the model encoder spends bits: fewer as the QP rises, at every picture
// size, and next to nothing once a scene stands still.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "h264/av_decoder.h"
#include "h264/picture_sizes.h"
#include "h264/stream_assembler.h"

namespace {

using h264test::I420;
using h264test::StreamAssembler;

using h264test::Size;

// Bits of an I picture of the pattern at t = 0 and of a P picture of t = 1 on
// its reconstruction, both at `qp`.
struct Bits {
  uint32_t of[2];  // [0] I, [1] P
};

Bits EncodeAt(const Size& size, int qp) {
  const int w = size.width / 16 * 16;
  const int h = size.height / 16 * 16;
  const I420 first = h264test::MovingPattern(size.width, size.height, 0);
  const I420 second = h264test::MovingPattern(size.width, size.height, 1);
  I420 recon[2] = {I420(w, h), I420(w, h)};
  std::vector<uint8_t> out(cardmodel::kSliceBufferBytes);
  cardmodel::SliceEncoder encoder;
  const auto wm = static_cast<uint32_t>(w / 16);
  const auto hm = static_cast<uint32_t>(h / 16);
  const auto q = static_cast<uint32_t>(qp);
  Bits bits{};
  bits.of[0] = encoder.Encode({wm, hm, true, 0, q}, first.View(), recon[1].View(), recon[0].MutableView(), out.data(),
                              out.size());
  bits.of[1] = encoder.Encode({wm, hm, false, 0, q}, second.View(), recon[0].View(), recon[1].MutableView(),
                              out.data(), out.size());
  return bits;
}

class BitsByQp : public testing::TestWithParam<Size> {};

TEST_P(BitsByQp, FallAsTheQpRises) {
  const Size size = GetParam();
  std::vector<Bits> bits;
  for (int qp = 0; qp <= 51; ++qp) bits.push_back(EncodeAt(size, qp));
  for (int kind = 0; kind < 2; ++kind) {
    const char* name = kind == 0 ? "I" : "P";
    for (int qp = 1; qp <= 51; ++qp) {
      // From one QP to the next a prediction or a code length can shift and
      // cost a percent or so; over two QPs the bits never rise.
      EXPECT_LE(bits[qp].of[kind], bits[qp - 1].of[kind] * 1.02) << name << " picture at QP " << qp;
      if (qp >= 2) {
        EXPECT_LE(bits[qp].of[kind], bits[qp - 2].of[kind]) << name << " picture at QP " << qp;
      }
    }
    EXPECT_LT(bits[51].of[kind] * 10, bits[0].of[kind]) << name;
    EXPECT_LT(bits[31].of[kind], bits[30].of[kind]) << name;  // lossy above QP 30 everywhere
  }
}

INSTANTIATE_TEST_SUITE_P(H264, BitsByQp, testing::ValuesIn(h264test::kPictureSizes), [](const auto& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
});

// The same picture again and again, with camera noise of +-spread a picture
// when spread is not 0.
I420 StillPicture(const Size& size, int picture, int spread) {
  I420 pic = h264test::MovingPattern(size.width, size.height, 0);
  if (spread == 0) return pic;
  std::mt19937 rng(static_cast<uint32_t>(picture));
  for (auto& plane : pic.planes) {
    for (auto& v : plane) {
      v = static_cast<uint8_t>(std::clamp(v + static_cast<int>(rng() % (2 * spread + 1)) - spread, 0, 255));
    }
  }
  return pic;
}

struct StillCase {
  Size size;
  int qp;
  int spread;
  uint32_t settledBits;  // most bits a P picture takes from the tenth picture on
};

class StillScene : public testing::TestWithParam<StillCase> {};

TEST_P(StillScene, SettlesIntoSkippedMacroblocks) {
  const StillCase c = GetParam();
  StreamAssembler assembler(c.size.width, c.size.height, c.qp, 1000);
  h264test::AvDecoder decoder;
  std::vector<I420> recon;
  constexpr int kPictures = 16;
  for (int t = 0; t < kPictures; ++t) {
    const auto picture = assembler.EncodeNext(StillPicture(c.size, t, c.spread));
    if (t >= 10) {
      EXPECT_LE(picture.encoderBits, c.settledBits) << "picture " << t;
    }
    recon.push_back(assembler.LastReconstruction());
    ASSERT_TRUE(decoder.Decode(picture.units)) << t;
  }
  ASSERT_TRUE(decoder.Finish());
  ASSERT_EQ(decoder.Pictures().size(), recon.size());
  for (size_t i = 0; i < recon.size(); ++i) {
    for (int p = 0; p < 3; ++p) EXPECT_EQ(decoder.Pictures()[i].planes[p], recon[i].planes[p]) << i;
  }
}

// Lossy where I_PCM does not fit (704x576) or the QP is above 30; at 352x288
// and QP 28 nothing but the first picture is coded at all. Without noise a
// settled P picture is one skip run: the slice header's bits and a few bytes.
const StillCase kStillCases[] = {
    {{704, 576}, 28, 0, 64},  {{704, 576}, 36, 0, 64},  {{352, 288}, 28, 0, 64},
    {{352, 288}, 40, 0, 64},  {{704, 576}, 32, 2, 2000}, {{352, 288}, 36, 2, 1000},
};

INSTANTIATE_TEST_SUITE_P(H264, StillScene, testing::ValuesIn(kStillCases), [](const auto& info) {
  const StillCase& c = info.param;
  return std::to_string(c.size.width) + "x" + std::to_string(c.size.height) + "Qp" + std::to_string(c.qp) +
         (c.spread != 0 ? "Noisy" : "");
});

}  // namespace
