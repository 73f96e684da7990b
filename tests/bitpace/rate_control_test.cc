// bitpace driven as the encoder scheduler drives it, over a synthetic encoder
// whose bits fall with the QP: the rate it reaches, the QP's bounds and steps,
// and what it does with the rate state's words.
#include "bitpace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace {

// An encoder whose P pictures cost `pCostAt30` bits at QP 30, I pictures
// `intraRatio` times that, halving every `slope` QPs, with slow changes of the
// scene and +-10 % noise; capped as the chip caps its output.
struct SyntheticEncoder {
  double pCostAt30;
  double intraRatio = 6;
  double slope = 6;
  uint32_t seed = 1;

  std::mt19937 rng{seed};
  uint32_t Bits(bool intra, uint32_t qp, double seconds) {
    const double scene = 1 + 0.4 * std::sin(seconds * 2 * std::numbers::pi / 5);
    const double noise = 0.9 + 0.2 * std::uniform_real_distribution<double>(0, 1)(rng);
    const double bits = pCostAt30 * (intra ? intraRatio : 1) * scene * noise * std::exp2((30.0 - qp) / slope);
    return static_cast<uint32_t>(std::min(bits, double{0x300000}));
  }
};

struct StreamSetup {
  int mode;  // 0 standard, 1 extended
  uint32_t bitRate;
  uint32_t frameRateMilli;  // pictures a second x 1000 (12500: a sub stream taking every other picture)
  uint32_t gopLength;
  uint32_t bufferMs;  // mode 1's parameter
  uint32_t initialQp;
  uint32_t pictureRateMilli = 0;  // pictures really come at this rate (0: the configured one)
};

struct Picture {
  double seconds;
  bool intra;
  uint32_t qp;
  uint32_t bits;
};

// What the scheduler does for one stream: word 93 = 40 and the init, word 89 =
// the initial QP; per picture words 87, 88 and 93, the update, the QP from word
// 89, the encode and the report. Times are whole milliseconds, as the driver's
// clock gives them.
class DriverLoop {
 public:
  explicit DriverLoop(const StreamSetup& setup) : setup_(setup) {
    std::memset(&state_, 0, sizeof state_);
    state_.intervalMs = 40;
    if (setup.mode == 0) {
      EXPECT_EQ(ZORV_rc_init(&state_, 352, 288, setup.bitRate, setup.frameRateMilli / 1000, setup.gopLength), 0);
    } else {
      EXPECT_EQ(ZORV_rc_init_ext(&state_, 352, 288, setup.bitRate, setup.frameRateMilli / 1000, setup.gopLength,
                                 setup.bufferMs),
                0);
    }
    state_.qp = setup.initialQp;
  }

  template <typename Encode>
  void Run(double seconds, Encode&& encode) {
    const uint32_t rate = setup_.pictureRateMilli != 0 ? setup_.pictureRateMilli : setup_.frameRateMilli;
    while (true) {
      const uint32_t nowMs = static_cast<uint32_t>(uint64_t{index_} * 1000 * 1000 / rate);
      if (nowMs >= seconds * 1000) return;
      const bool intra = index_ % std::max<uint32_t>(setup_.gopLength, 1) == 0;
      state_.pictureKind = intra ? 0 : 1;
      if (intra) state_.frameNum = 0;
      state_.intervalMs = nowMs - previousStartMs_;
      previousStartMs_ = nowMs;
      state_.channel = 3;
      ASSERT_EQ(setup_.mode == 0 ? ZORV264_update_rc(&state_) : ZORV264_update_rc_ext(&state_), 0);
      const uint32_t qp = state_.qp;
      ASSERT_LE(qp, 51u);
      const uint32_t bits = encode(intra, qp, nowMs / 1000.0);
      ASSERT_EQ(setup_.mode == 0 ? ZORV264_update_rc_para(&state_, bits, 0, 0)
                                 : ZORV264_update_rc_para_ext(&state_, bits, 0, 0),
                0);
      ++state_.frameNum;
      pictures_.push_back({nowMs / 1000.0, intra, qp, bits});
      ++index_;
    }
  }

  // Bits a second over the pictures that started in [from, to).
  double Rate(double from, double to) const {
    double bits = 0;
    for (const Picture& p : pictures_) {
      if (p.seconds >= from && p.seconds < to) bits += p.bits;
    }
    return bits / (to - from);
  }

  const std::vector<Picture>& Pictures() const { return pictures_; }
  ZORV_RATE_STATE& State() { return state_; }

 private:
  StreamSetup setup_;
  ZORV_RATE_STATE state_;
  uint32_t index_ = 0;
  uint32_t previousStartMs_ = 0;
  std::vector<Picture> pictures_;
};

void ExpectBoundedSteps(const std::vector<Picture>& pictures) {
  for (size_t i = 1; i < pictures.size(); ++i) {
    const int step = static_cast<int>(pictures[i].qp) - static_cast<int>(pictures[i - 1].qp);
    EXPECT_GE(step, -3) << "picture " << i;
    EXPECT_LE(step, 6) << "picture " << i;
  }
}

struct RateCase {
  const char* name;
  StreamSetup setup;
  double slope;
  double costAtQp30;  // the P picture's cost at QP 30 in picture intervals' bits
  double intraRatio = 6;
};

class TargetRate : public testing::TestWithParam<RateCase> {};

TEST_P(TargetRate, IsMetToTenPercentAfterTwoSeconds) {
  const RateCase& c = GetParam();
  DriverLoop loop(c.setup);
  const double pictureBits = c.setup.bitRate * 1000.0 / c.setup.frameRateMilli;
  SyntheticEncoder encoder{c.costAtQp30 * pictureBits, c.intraRatio, c.slope};
  loop.Run(12, [&](bool intra, uint32_t qp, double t) { return encoder.Bits(intra, qp, t); });
  EXPECT_EQ(loop.Pictures().front().qp, c.setup.initialQp);  // the first picture keeps the initial QP
  const double rate = loop.Rate(2, 12);
  EXPECT_NEAR(rate / c.setup.bitRate, 1.0, 0.10) << "rate " << rate << " against " << c.setup.bitRate;
  ExpectBoundedSteps(loop.Pictures());
}

const RateCase kRateCases[] = {
    {"Cbr512k25fps", {0, 512'000, 25'000, 25, 0, 28}, 6, 1.0},
    {"Cbr2M25fpsGop50SteepEncoder", {0, 2'000'000, 25'000, 50, 0, 28}, 4, 2.0},
    {"Cbr64kSubStream12p5fps", {0, 64'000, 12'500, 12, 0, 28}, 7, 0.5},
    {"CbrEveryPictureIntra", {0, 1'000'000, 25'000, 1, 0, 28}, 6, 0.3},
    {"CbrGop400At30fpsFlatEncoder", {0, 768'000, 30'000, 400, 0, 28}, 9, 1.5},
    {"CbrFromInitialQp12", {0, 384'000, 25'000, 25, 0, 12}, 6, 0.2},
    {"CbrFromInitialQp51", {0, 4'000'000, 25'000, 25, 0, 51}, 6, 8.0},
    {"ExtendedSmallBucket", {1, 1'000'000, 25'000, 25, 300, 28}, 6, 1.0},
    {"ExtendedLargeBucket", {1, 256'000, 25'000, 100, 5000, 28}, 5, 0.7},
    {"ExtendedDefaultBucket", {1, 768'000, 25'000, 25, 0, 30}, 6, 3.0},
    // Pictures twice as often as configured, and nearly free P pictures: the I
    // pictures take almost all of a GOP of two.
    {"CbrGop2TwiceTheConfiguredRate", {0, 500'000, 25'000, 2, 0, 28, 50'000}, 6, 0.02, 40},
};

INSTANTIATE_TEST_SUITE_P(Bitpace, TargetRate, testing::ValuesIn(kRateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Bitpace, QpStaysWithin0And51) {
  // An encoder that always gives the chip's cap at a tiny rate drives the QP to
  // 51, one that gives nothing drives it to 0; neither goes past.
  DriverLoop expensive({0, 1000, 25'000, 25, 0, 28});
  expensive.Run(4, [](bool, uint32_t, double) { return 0x300000u; });
  EXPECT_EQ(expensive.Pictures().back().qp, 51u);
  ExpectBoundedSteps(expensive.Pictures());

  DriverLoop free({0, 1'000'000, 25'000, 25, 0, 28});
  free.Run(4, [](bool, uint32_t, double) { return 0u; });
  EXPECT_EQ(free.Pictures().back().qp, 0u);
  ExpectBoundedSteps(free.Pictures());
  for (const Picture& p : free.Pictures()) EXPECT_LE(p.qp, 51u);
}

TEST(Bitpace, RecoversFromAHugeBitCount) {
  // One report of 2^32 - 1 bits (a misread result) lifts the QP; the bucket
  // forgets what lies beyond twice its size, so the rate is back on target soon.
  DriverLoop loop({0, 1'000'000, 25'000, 25, 0, 28});
  SyntheticEncoder encoder{40'000};
  loop.Run(12, [&](bool intra, uint32_t qp, double t) {
    return t >= 3 && t < 3.04 ? 0xFFFFFFFFu : encoder.Bits(intra, qp, t);
  });
  double peak = 0;
  for (const Picture& p : loop.Pictures()) {
    if (p.seconds > 3 && p.seconds < 4) peak = std::max<double>(peak, p.qp);
  }
  EXPECT_GE(peak, 40);
  EXPECT_NEAR(loop.Rate(7, 12) / 1'000'000, 1.0, 0.10);
  ExpectBoundedSteps(loop.Pictures());
}

TEST(Bitpace, DegenerateSettingsStillGiveQps) {
  // Bit rate 0 counts as the least rate, frame rate and GOP 0 as 1.
  DriverLoop zeroRate({0, 0, 25'000, 0, 0, 20});
  SyntheticEncoder encoder{1000};
  zeroRate.Run(3, [&](bool intra, uint32_t qp, double t) { return encoder.Bits(intra, qp, t); });
  EXPECT_EQ(zeroRate.Pictures().back().qp, 51u);

  ZORV_RATE_STATE state{};
  ASSERT_EQ(ZORV_rc_init_ext(&state, 0, 0, 500'000, 0, 0, 0xFFFFFFFF), 0);
  state.qp = 200;  // out of range: taken as 51
  for (int i = 0; i < 50; ++i) {
    state.pictureKind = i % 2;
    state.intervalMs = i % 3 == 0 ? 0 : 0xFFFFFFFF;
    ASSERT_EQ(ZORV264_update_rc_ext(&state), 0);
    ASSERT_LE(state.qp, 51u);
    ASSERT_EQ(ZORV264_update_rc_para_ext(&state, i * 1000u, 7, 9), 0);
  }
}

TEST(Bitpace, KeepsToItsOwnWords) {
  ZORV_RATE_STATE state;
  std::memset(&state, 0xA5, sizeof state);
  EXPECT_EQ(ZORV264_update_rc(&state), -1);  // never initialised: nothing is written
  EXPECT_EQ(ZORV264_update_rc_para(&state, 100, 0, 0), -1);
  EXPECT_EQ(state.qp, 0xA5A5A5A5u);
  EXPECT_EQ(ZORV_rc_init(nullptr, 352, 288, 1, 1, 1), -1);
  EXPECT_EQ(ZORV_rc_init_ext(nullptr, 352, 288, 1, 1, 1, 1), -1);
  EXPECT_EQ(ZORV264_update_rc(nullptr), -1);
  EXPECT_EQ(ZORV264_update_rc_ext(nullptr), -1);
  EXPECT_EQ(ZORV264_update_rc_para(nullptr, 1, 0, 0), -1);
  EXPECT_EQ(ZORV264_update_rc_para_ext(nullptr, 1, 0, 0), -1);

  // The driver's words 87, 88, 92 and 93 are only read; 89 is written only by
  // the update, and a P picture may come first.
  ASSERT_EQ(ZORV_rc_init(&state, 352, 288, 512'000, 25, 25), 0);
  EXPECT_EQ(state.pictureKind, 0xA5A5A5A5u);
  EXPECT_EQ(state.frameNum, 0xA5A5A5A5u);
  EXPECT_EQ(state.qp, 0xA5A5A5A5u);
  EXPECT_EQ(state.channel, 0xA5A5A5A5u);
  EXPECT_EQ(state.intervalMs, 0xA5A5A5A5u);
  state.qp = 30;
  state.pictureKind = 1;
  state.intervalMs = 40;
  ASSERT_EQ(ZORV264_update_rc(&state), 0);
  EXPECT_EQ(state.qp, 30u);
  ASSERT_EQ(ZORV264_update_rc_para(&state, 20'000, 0, 0), 0);
  ASSERT_EQ(ZORV264_update_rc(&state), 0);
  EXPECT_EQ(state.pictureKind, 1u);
  EXPECT_EQ(state.frameNum, 0xA5A5A5A5u);
  EXPECT_EQ(state.channel, 0xA5A5A5A5u);
  EXPECT_EQ(state.intervalMs, 40u);
  EXPECT_LE(state.qp, 51u);
}

}  // namespace
