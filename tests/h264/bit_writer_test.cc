/*
 * Checks capdrv's bit writer against bit patterns worked out by hand. It covers exp-Golomb codes
 * for unsigned and signed values, fields packed into 32-bit accumulator words most significant bit
 * first, and the padding added by trailing bits and by flushing. BitsOf flushes a copy of the
 * writer and reads its bits back as text, so a case compares strings of 0s and 1s.
 */
#include "driver/h264/bit_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The bits a writer holds, as a string of '0' and '1'.
std::string BitsOf(capdrv::BitWriter w) {
  // Read before FlushBits pads to the byte, so the padding bits stay out of the string.
  const uint32_t total = capdrv::BitsWritten(w);
  capdrv::FlushBits(w);
  std::string s;
  for (uint32_t i = 0; i < total; ++i) s += ((w.buffer[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

TEST(BitWriter, ExpGolombCodes) {
  struct Case {
    int32_t value;
    bool isSigned;
    const char* bits;
  };
  // ue(11): 11 + 1 = 12 is 1100, four bits, so three zeros come before it, giving 0001100. Signed
  // values map positive v to 2v - 1 and others to -2v, so -2 becomes 4, and ue(4) is 00101.
  const Case cases[] = {
      {0, false, "1"},         {1, false, "010"},       {2, false, "011"}, {11, false, "0001100"},
      {0, true, "1"},          {1, true, "010"},        {-1, true, "011"}, {2, true, "00100"},
      {-2, true, "00101"},     {254, false, "000000011111111"},
  };
  for (const Case& c : cases) {
    uint8_t buffer[16] = {};
    capdrv::BitWriter w = capdrv::MakeBitWriter(buffer);
    const uint32_t n = c.isSigned ? capdrv::PutSe(w, c.value) : capdrv::PutUe(w, static_cast<uint32_t>(c.value));
    EXPECT_EQ(BitsOf(w), c.bits) << c.value;
    EXPECT_EQ(n, std::string(c.bits).size()) << c.value;
  }
  EXPECT_EQ(capdrv::MapSigned(3), 5u);
  EXPECT_EQ(capdrv::MapSigned(-3), 6u);
}

TEST(BitWriter, FillsTheAccumulatorAcrossWordsMostSignificantFirst) {
  uint8_t buffer[16] = {};
  capdrv::BitWriter w = capdrv::MakeBitWriter(buffer);
  EXPECT_EQ(capdrv::PutBits(w, 0x5, 3), 3u);          // 101
  EXPECT_EQ(capdrv::PutBits(w, 0x1FFFFFFF, 29), 29u);  // exactly fills the first word
  // A full word is stored at once: four bytes written and all 32 bits free again.
  EXPECT_EQ(w.bytesWritten, 4u);
  EXPECT_EQ(w.freeBits, 32u);
  capdrv::PutBits(w, 0xFFFFFFA5, 8);  // only the low 8 bits count
  // As 27 bits, 0x2AAAAAA starts with a 0, so it reads 0101...: three bytes of 55, then 010, which
  // the flush pads to 0x40.
  capdrv::PutBits(w, 0x2AAAAAA, 27);  // crosses into the next word
  EXPECT_EQ(capdrv::BitsWritten(w), 67u);
  EXPECT_EQ(capdrv::FlushBits(w), 5u);  // 67 bits -> 9 bytes, 5 padding bits
  const uint8_t expected[] = {0xBF, 0xFF, 0xFF, 0xFF, 0xA5, 0x55, 0x55, 0x55, 0x40};
  EXPECT_EQ(w.bytesWritten, sizeof expected);
  for (size_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(buffer[i], expected[i]) << i;
}

TEST(BitWriter, TrailingBitsAndFlushPadToTheByte) {
  uint8_t buffer[16] = {};
  capdrv::BitWriter w = capdrv::MakeBitWriter(buffer);
  EXPECT_EQ(capdrv::FlushBits(w), 0u);  // nothing to write
  EXPECT_EQ(w.bytesWritten, 0u);
  capdrv::PutBits(w, 0x3, 2);
  EXPECT_EQ(capdrv::PutTrailingBits(w), 6u);  // stop bit and 5 zero bits
  // The two data bits 11, the stop bit 1 and five zeros give 11100000.
  EXPECT_EQ(buffer[0], 0xE0);
  capdrv::PutBits(w, 0x7F, 7);
  EXPECT_EQ(capdrv::PutTrailingBits(w), 1u);  // the stop bit ends the byte
  // Seven ones and the stop bit make 0xFF, and no further zero byte follows.
  EXPECT_EQ(buffer[1], 0xFF);
  EXPECT_EQ(w.bytesWritten, 2u);
}

}  // namespace
