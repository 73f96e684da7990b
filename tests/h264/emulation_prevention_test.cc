/*
 * Tests capdrv's emulation prevention on fixed cases, on a zero count carried in from earlier
 * bytes, and on random payloads. Insert sizes its output for the worst case and trims it to the
 * length InsertEmulationPrevention returns. Remove models the decoder's unescaping on its own, and
 * HasStartCodePattern scans for the triples that must not remain. The random test therefore checks
 * that nothing forbidden is left and that removing the escapes restores the input.
 */
#include "driver/h264/emulation_prevention.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Insert(const Bytes& in, unsigned zerosBefore = 0) {
  // Room for one inserted 03 per two input bytes plus slack; six zeros become eight bytes, under 6
  // * 3 / 2 + 2.
  Bytes out(in.size() * 3 / 2 + 2);
  out.resize(capdrv::InsertEmulationPrevention(out.data(), in.data(), in.size(), zerosBefore));
  return out;
}

// The decoder's side: drop each 03 that follows two zeros.
Bytes Remove(const Bytes& in) {
  Bytes out;
  int zeros = 0;
  for (uint8_t b : in) {
    // The zero count restarts after a removed 03, so both escapes in 00 00 03 00 00 03 are
    // dropped.
    if (zeros == 2 && b == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// 00 00 00, 00 00 01 or 00 00 02: what emulation prevention must never leave.
bool HasStartCodePattern(const Bytes& b) {
  for (size_t i = 2; i < b.size(); ++i) {
    if (b[i - 2] == 0 && b[i - 1] == 0 && b[i] <= 2) return true;
  }
  return false;
}

TEST(EmulationPrevention, InsertsBeforeBytesZeroToThreeAfterTwoZeros) {
  struct Case {
    Bytes in;
    Bytes out;
  };
  // In 00 00 00 00 01, an 03 goes after the first two zeros. The count then restarts, and the
  // third and fourth zeros need another 03 before the 01.
  const Case cases[] = {
      {{}, {}},
      {{0x00, 0x00, 0x00, 0x00, 0x01}, {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x01}},
      {{0x12, 0x00, 0x00, 0x02}, {0x12, 0x00, 0x00, 0x03, 0x02}},
      {{0x00, 0x00, 0x01}, {0x00, 0x00, 0x03, 0x01}},
      {{0x00, 0x00, 0x03}, {0x00, 0x00, 0x03, 0x03}},
      {{0x00, 0x00, 0x04}, {0x00, 0x00, 0x04}},
      {{0x00, 0x00}, {0x00, 0x00}},  // nothing follows: nothing to protect
      {{0x00, 0x01, 0x00, 0x00, 0x00}, {0x00, 0x01, 0x00, 0x00, 0x03, 0x00}},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x00}},
      {{0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF}},
  };
  for (const Case& c : cases) EXPECT_EQ(Insert(c.in), c.out);
}

TEST(EmulationPrevention, ContinuesTheZeroCountOfWhatWentBefore) {
  // zerosBefore 2 means the output already ends in two zeros, so even a leading 01 gets an 03.
  // With zerosBefore 1, one more 00 completes the pair.
  EXPECT_EQ(Insert({0x01, 0x05}, 2), (Bytes{0x03, 0x01, 0x05}));
  EXPECT_EQ(Insert({0x00, 0x02}, 1), (Bytes{0x00, 0x03, 0x02}));
  EXPECT_EQ(Insert({0x00, 0x02}, 0), (Bytes{0x00, 0x02}));
  const uint8_t tail[] = {0x40, 0x00, 0x00};
  // Counts the zeros that end the first n bytes: 40 00 00 ends in two, and its first two bytes end
  // in one.
  EXPECT_EQ(capdrv::TrailingZeroBytes(tail, 3), 2u);
  EXPECT_EQ(capdrv::TrailingZeroBytes(tail, 2), 1u);
  EXPECT_EQ(capdrv::TrailingZeroBytes(tail, 1), 0u);
  EXPECT_EQ(capdrv::TrailingZeroBytes(tail, 0), 0u);
}

TEST(EmulationPrevention, RemovingItRestoresRandomPayloads) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const size_t length = rng() % 600;
    // Mostly zeros and small bytes, so that every pattern occurs often.
    const int zeroShare = static_cast<int>(rng() % 100);
    Bytes in(length);
    for (auto& b : in) b = static_cast<int>(rng() % 100) < zeroShare ? 0 : static_cast<uint8_t>(rng() % (rng() % 2 ? 4 : 256));
    const Bytes out = Insert(in);
    // The random inputs reach 599 bytes. With 00 00 never followed by 00 to 02 and the escapes
    // dropped again, both directions are covered.
    EXPECT_LE(out.size(), length * 3 / 2 + 1);
    EXPECT_FALSE(HasStartCodePattern(out)) << round;
    EXPECT_EQ(Remove(out), in) << round;
  }
}

}  // namespace
