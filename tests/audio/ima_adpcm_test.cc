/*
 * Tests DecodeBlocks on IMA ADPCM blocks. Block builds one block: the little-endian predictor, the
 * step index and a reserved byte, with every data byte set to one fill value. Decode sizes its
 * output from the number of whole blocks, adds a sentinel sample, and checks the byte count that
 * DecodeBlocks reports.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ima_adpcm.h"

namespace {

using namespace zorv::ima_adpcm;

std::vector<uint8_t> Block(int16_t predictor, int8_t index, uint8_t fill) {
  std::vector<uint8_t> b(kBlockBytes, fill);
  b[0] = static_cast<uint8_t>(predictor);
  b[1] = static_cast<uint8_t>(static_cast<uint16_t>(predictor) >> 8);
  b[2] = static_cast<uint8_t>(index);
  b[3] = 0xA5;  // reserved, ignored
  return b;
}

std::vector<int16_t> Decode(const std::vector<uint8_t>& data) {
  // The extra 0x7777 sample catches writes past the last block's samples. Presetting bytes to
  // 12345 makes the check fail if DecodeBlocks never sets it.
  std::vector<int16_t> out(data.size() / kBlockBytes * kSamplesPerBlock + 1, 0x7777);
  uint32_t bytes = 12345;
  DecodeBlocks(data.data(), static_cast<uint32_t>(data.size()), out.data(), &bytes);
  EXPECT_EQ(bytes, data.size() / kBlockBytes * kBlockOutputBytes);
  EXPECT_EQ(out.back(), 0x7777) << "wrote past the blocks' samples";
  out.pop_back();
  return out;
}

TEST(ImaAdpcm, ZeroCodesHoldThePredictor) {
  const auto out = Decode(Block(1000, 0, 0x00));
  // Each block yields 249 samples.
  ASSERT_EQ(out.size(), 249u);
  for (int16_t v : out) EXPECT_EQ(v, 1000);
}

TEST(ImaAdpcm, KnownSequences) {
  const std::vector<int16_t> up = {0, 11, 41, 104, 240, 533, 1164, 2521};
  // Fill 0x77 makes every code 7, the largest upward step, so the output climbs until it clamps at
  // 32767. Fill 0xFF mirrors this downward to -32768.
  const auto ups = Decode(Block(0, 0, 0x77));
  EXPECT_EQ(std::vector<int16_t>(ups.begin(), ups.begin() + 8), up);
  EXPECT_EQ(ups.back(), 32767);
  const auto downs = Decode(Block(0, 0, 0xFF));
  for (size_t i = 0; i < up.size(); ++i) EXPECT_EQ(downs[i], -up[i]);
  EXPECT_EQ(downs.back(), -32768);
  // Fill 0x07 alternates code 7 and code 0, starting with 7.
  const auto alternating = Decode(Block(0, 0, 0x07));
  EXPECT_EQ(std::vector<int16_t>(alternating.begin(), alternating.begin() + 8),
            (std::vector<int16_t>{0, 11, 13, 38, 41, 93, 100, 201}));
}

TEST(ImaAdpcm, HeaderIndexIsTakenIntoRange) {
  // An index of -5 decodes as 0 and an index of 100 decodes as 88.
  EXPECT_EQ(Decode(Block(0, -5, 0x77)), Decode(Block(0, 0, 0x77)));
  EXPECT_EQ(Decode(Block(0, 100, 0x13)), Decode(Block(0, 88, 0x13)));
}

TEST(ImaAdpcm, OnlyWholeBlocksAreDecoded) {
  // 127 bytes is less than one block, so nothing is decoded.
  EXPECT_TRUE(Decode(std::vector<uint8_t>(127, 0x11)).empty());
  std::vector<uint8_t> data = Block(-300, 20, 0x3C);
  const std::vector<uint8_t> second = Block(5000, 60, 0xC3);
  data.insert(data.end(), second.begin(), second.end());
  // The 0x99 bytes form a partial third block, which is dropped. Two blocks give 2 × 249 = 498
  // samples.
  data.resize(300, 0x99);
  const auto out = Decode(data);
  ASSERT_EQ(out.size(), 498u);
  EXPECT_EQ(out[0], -300);
  EXPECT_EQ(out[249], 5000);  // every block starts from its own header
}

}  // namespace
