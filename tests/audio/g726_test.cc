#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/speech_synth.h"
#include "g726.h"

namespace {

using namespace zorv::g726;

G726State Fresh() {
  G726State s;
  std::memset(&s, 0x5A, sizeof s);  // Reset must set every field
  Reset(s);
  return s;
}

bool SameState(const G726State& x, const G726State& y) {
  return x.yl == y.yl && x.yu == y.yu && x.dms == y.dms && x.dml == y.dml && x.ap == y.ap &&
         std::memcmp(x.a, y.a, sizeof x.a) == 0 && std::memcmp(x.b, y.b, sizeof x.b) == 0 &&
         std::memcmp(x.pk, y.pk, sizeof x.pk) == 0 && std::memcmp(x.dq, y.dq, sizeof x.dq) == 0 &&
         std::memcmp(x.sr, y.sr, sizeof x.sr) == 0 && x.td == y.td;
}

TEST(G726, ResetValues) {
  const G726State s = Fresh();
  EXPECT_EQ(s.yl, 34816);
  EXPECT_EQ(s.yu, 544);
  EXPECT_EQ(s.dms, 0);
  EXPECT_EQ(s.dml, 0);
  EXPECT_EQ(s.ap, 0);
  EXPECT_EQ(s.td, 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(s.a[i], 0);
    EXPECT_EQ(s.pk[i], 0);
    EXPECT_EQ(s.sr[i], 32);
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(s.b[i], 0);
    EXPECT_EQ(s.dq[i], 32);
  }
}

TEST(G726, FirstDecodedSampleFromReset) {
  const struct {
    int code;
    int16_t sample;
  } cases[] = {{0, 0}, {15, 0}, {1, 8}, {7, 88}, {8, -88}, {0x17, 88}};  // only the low nibble counts
  for (const auto& c : cases) {
    G726State s = Fresh();
    EXPECT_EQ(DecodeSample(s, c.code), c.sample) << c.code;
  }
}

TEST(G726, ZerosFromResetCodeAsFifteen) {
  G726State s = Fresh();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(EncodeSample(s, 0), 15) << i;
  const int16_t zeros[8] = {};
  uint8_t bytes[4];
  G726State t = Fresh();
  EncodeBlock(t, bytes, zeros, 8);
  for (uint8_t b : bytes) EXPECT_EQ(b, 0xFF);
}

// The quantizer's decision levels at 32 kbit/s, hit exactly: a difference of
// 32 has log 5.0 (640 in 1/128 units), so y = 4 * (640 - level) puts the
// normalized log on the level and y + 4 just below it.
TEST(G726, QuantizerDecisionLevels) {
  const int levels[7] = {-124, 80, 178, 246, 300, 349, 400};
  for (int mag = 1; mag <= 7; ++mag) {
    const int y = 4 * (640 - levels[mag - 1]);
    EXPECT_EQ(Quantize(32, y), mag) << "on level " << mag;
    EXPECT_EQ(Quantize(32, y + 4), mag == 1 ? 15 : mag - 1) << "below level " << mag;
    EXPECT_EQ(Quantize(-32, y), 15 - mag) << "negative, on level " << mag;
  }
  EXPECT_EQ(Quantize(0, 544), 15);
  EXPECT_EQ(Quantize(1, 544), 15);   // log 0 - 136/128: below every level
  EXPECT_EQ(Quantize(2, 544), 1);
  EXPECT_EQ(Quantize(-2, 544), 14);
}

TEST(G726, OddLastSampleIsNotCodedAndLeavesTheState) {
  const auto speech = zorv::test::SpeechLike(5, 3);
  G726State s = Fresh();
  uint8_t bytes[3] = {0, 0, 0xEE};
  EncodeBlock(s, bytes, speech.data(), 5);
  EXPECT_EQ(bytes[2], 0xEE);
  G726State t = Fresh();
  for (int i = 0; i < 4; ++i) EncodeSample(t, speech[i]);
  EXPECT_TRUE(SameState(s, t));
}

TEST(G726, BlockCodersPackTheEarlierSampleInTheLowNibble) {
  const auto speech = zorv::test::SpeechLike(400, 4);
  G726State s = Fresh(), t = Fresh();
  std::vector<uint8_t> bytes(200);
  EncodeBlock(s, bytes.data(), speech.data(), 400);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(bytes[i] & 0x0F, EncodeSample(t, speech[2 * i]));
    ASSERT_EQ(bytes[i] >> 4, EncodeSample(t, speech[2 * i + 1]));
  }
  G726State d = Fresh(), e = Fresh();
  std::vector<int16_t> pcm(400);
  DecodeBlock(d, pcm.data(), bytes.data(), 200);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(pcm[2 * i], DecodeSample(e, bytes[i] & 0x0F));
    ASSERT_EQ(pcm[2 * i + 1], DecodeSample(e, bytes[i] >> 4));
  }
}

// The encoder reconstructs its own signal, so it and a decoder fed its codes
// keep one state.
TEST(G726, EncoderAndDecoderStayInStep) {
  const auto speech = zorv::test::SpeechLike(8000, 5);
  G726State enc = Fresh(), dec = Fresh();
  for (int16_t x : speech) {
    DecodeSample(dec, EncodeSample(enc, x));
    ASSERT_TRUE(SameState(enc, dec));
  }
}

TEST(G726, DecodingInTwoCallsEqualsOneCall) {
  const auto speech = zorv::test::SpeechLike(2000, 6);
  G726State enc = Fresh();
  std::vector<uint8_t> bytes(1000);
  EncodeBlock(enc, bytes.data(), speech.data(), 2000);
  G726State whole = Fresh(), parts = Fresh();
  std::vector<int16_t> a(2000), b(2000);
  DecodeBlock(whole, a.data(), bytes.data(), 1000);
  DecodeBlock(parts, b.data(), bytes.data(), 333);
  DecodeBlock(parts, b.data() + 666, bytes.data() + 333, 667);
  EXPECT_EQ(a, b);
}

// Loud input drives the reconstructed signal past the 14-bit range; the output
// is limited there rather than wrapped into a sign-flipped click.
TEST(G726, ReconstructedSignalIsLimitedBeforeScaling) {
  const auto noise = zorv::test::FullScaleNoise(8000, 7);
  G726State enc = Fresh(), dec = Fresh(), probe = Fresh();
  int beyond = 0;
  for (int16_t x : noise) {
    const int code = EncodeSample(enc, x);
    const int sr = Reconstruct(probe, code);
    const int16_t out = DecodeSample(dec, code);
    if (sr > 8191 || sr < -8192) {
      ++beyond;
      ASSERT_EQ(out, sr > 0 ? 32764 : -32768) << sr;
    } else {
      ASSERT_EQ(out, sr * 4);
    }
  }
  EXPECT_GT(beyond, 0) << "full-scale noise should overshoot the 14-bit range";
  EXPECT_EQ(OutputSample(8191), 32764);
  EXPECT_EQ(OutputSample(8192), 32764);
  EXPECT_EQ(OutputSample(-8192), -32768);
  EXPECT_EQ(OutputSample(-8193), -32768);
  EXPECT_EQ(OutputSample(32767), 32764);
}

// The scale factors stay in their ranges and the coefficients in their limits
// whatever the codes.
TEST(G726, StateStaysWithinItsLimits) {
  zorv::test::SignalRandom rng(8);
  G726State s = Fresh();
  for (int i = 0; i < 50000; ++i) {
    // Runs of one code alternate with random codes to push every adaptation.
    const int code = (i / 500) % 2 ? static_cast<int>(rng.Next() & 15) : (i / 1000) % 16;
    DecodeSample(s, code);
    ASSERT_GE(s.yu, 544);
    ASSERT_LE(s.yu, 5120);
    ASSERT_GE(s.a[1], -12288);
    ASSERT_LE(s.a[1], 12288);
    ASSERT_LE(std::abs(s.a[0]), 15360 - s.a[1]);
    ASSERT_GE(s.ap, 0);
    ASSERT_LE(s.ap, 512);
  }
}

}  // namespace
