/*
 * Checks the G.711 A-law and µ-law coders against fixed expected codes, and checks the expansion
 * and segment tables that EnsureTables returns. Every one of the 256 codes is expanded through the
 * tables and encoded again. The block encoders and decoders must give the same result as the
 * per-sample EncodeALaw, EncodeULaw, ExpandALaw and ExpandULaw. Each test takes its tables from
 * EnsureTables before coding.
 */
#include <gtest/gtest.h>

#include <vector>

#include "g711.h"

namespace {

using namespace zorv::g711;

struct CodeCase {
  int sample;
  uint8_t code;
};

TEST(G711, ALawCodes) {
  const Tables& t = EnsureTables();
  // Samples 0 through 15 share one code and 16 starts the next. -32768 gets the same code as
  // -32767.
  const CodeCase cases[] = {{0, 0xD5},     {15, 0xD5},     {16, 0xD4},    {-1, 0x55},
                            {-16, 0x54},   {255, 0xDA},    {256, 0xC5},   {1000, 0xFA},
                            {-1000, 0x7A}, {32767, 0xAA},  {-32767, 0x2A}, {-32768, 0x2A}};
  for (const CodeCase& c : cases) EXPECT_EQ(EncodeALaw(t, c.sample), c.code) << c.sample;
}

TEST(G711, ULawCodes) {
  const Tables& t = EnsureTables();
  const CodeCase cases[] = {{0, 0xFF},    {15, 0xFD},     {-1, 0x7F},    {-16, 0x7D},  {255, 0xE7},
                            {1000, 0xCE}, {-1000, 0x4E},  {32767, 0x80}, {-32768, 0x00}};
  for (const CodeCase& c : cases) EXPECT_EQ(EncodeULaw(t, c.sample), c.code) << c.sample;
}

TEST(G711, ExpansionValues) {
  const Tables& t = EnsureTables();
  // The A-law code that 0..15 encode to expands to 8, which sits in the middle of that step.
  const CodeCase alaw[] = {{8, 0xD5}, {-8, 0x55}, {5504, 0x80}, {-5504, 0x00}, {32256, 0xAA}, {-32256, 0x2A}};
  for (const CodeCase& c : alaw) EXPECT_EQ(t.alaw[c.code], c.sample) << int{c.code};
  // µ-law 0xFF and 0x7F both expand to 0. Because of this, 0x7F cannot come back as itself in the
  // round-trip test below.
  const CodeCase ulaw[] = {{0, 0xFF}, {0, 0x7F}, {8, 0xFE}, {32124, 0x80}, {-32124, 0x00}};
  for (const CodeCase& c : ulaw) EXPECT_EQ(t.ulaw[c.code], c.sample) << int{c.code};
}

TEST(G711, SegmentTable) {
  const Tables& t = EnsureTables();
  EXPECT_EQ(t.segment[0], 0);
  EXPECT_EQ(t.segment[1], 0);
  // Only the ends of each segment are checked. For s from 1 to 7, the values 2^s through 2^(s+1)-1
  // map to s; for example, 128 and 255 both map to 7.
  for (int s = 1; s < 8; ++s) {
    EXPECT_EQ(t.segment[1 << s], s);
    EXPECT_EQ(t.segment[(2 << s) - 1], s);
  }
}

// Every code decodes and re-encodes to itself, except µ-law 0x7F (negative
// zero), which comes back as 0xFF.
TEST(G711, EveryCodeSurvivesDecodeAndEncode) {
  const Tables& t = EnsureTables();
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(EncodeALaw(t, t.alaw[c]), c) << c;
    EXPECT_EQ(EncodeULaw(t, t.ulaw[c]), c == 0x7F ? 0xFF : c) << c;
  }
}

TEST(G711, BlockRoutinesMatchTheSampleCoders) {
  const Tables& t = EnsureTables();
  std::vector<int16_t> samples;
  // A step of 37 gives 1772 samples that span the whole int16 range, from -32768 up to 32758.
  for (int v = -32768; v <= 32767; v += 37) samples.push_back(static_cast<int16_t>(v));
  const uint32_t n = static_cast<uint32_t>(samples.size());
  std::vector<uint8_t> a(n), u(n);
  EncodeALaw(t, a.data(), samples.data(), n);
  EncodeULaw(t, u.data(), samples.data(), n);
  std::vector<int16_t> da(n), du(n);
  DecodeALaw(t, da.data(), a.data(), n);
  DecodeULaw(t, du.data(), u.data(), n);
  for (uint32_t i = 0; i < n; ++i) {
    // The block decoders are compared with ExpandALaw and ExpandULaw, not with the tables.
    ASSERT_EQ(a[i], EncodeALaw(t, samples[i]));
    ASSERT_EQ(u[i], EncodeULaw(t, samples[i]));
    ASSERT_EQ(da[i], ExpandALaw(a[i]));
    ASSERT_EQ(du[i], ExpandULaw(u[i]));
  }
}

}  // namespace
