// The CAVLC tables are typed in from the standard; a slip in one code breaks the
// prefix property or the code space, which these checks catch before a decoder does.
#include "cardmodel/encoder/cavlc_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cardmodel::Vlc;

// Writes a code's low `length` bits most significant first, so prefixes can be compared as
// strings.
std::string Text(const Vlc& v) {
  std::string s;
  for (int i = v.length - 1; i >= 0; --i) s += ((v.code >> i) & 1) ? '1' : '0';
  return s;
}

// Every code set must be prefix-free; `full` sets use the whole code space.
void CheckCodeSet(const std::vector<Vlc>& codes, bool full, const std::string& name) {
  // The Kraft sum adds 2^-length for each code. A prefix-free set keeps it at most 1, and a set
  // using the whole code space reaches exactly 1; codes 1, 01 and 00 give 1/2 + 1/4 + 1/4 = 1.
  double kraft = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    kraft += 1.0 / static_cast<double>(1u << codes[i].length);
    for (size_t j = 0; j < codes.size(); ++j) {
      if (i == j) continue;
      const std::string a = Text(codes[i]);
      const std::string b = Text(codes[j]);
      // The comparison over a's length is 0 only when b starts with a. Every ordered pair is
      // checked, so two equal codes fail as well.
      EXPECT_NE(b.compare(0, a.size(), a), 0) << name << ": " << a << " is a prefix of " << b;
    }
  }
  if (full) {
    EXPECT_DOUBLE_EQ(kraft, 1.0) << name;
  } else {
    EXPECT_LE(kraft, 1.0) << name;
  }
}

// Entries of length 0 count as absent and are dropped, so rows can hold gaps where a combination
// has no code.
template <size_t N>
std::vector<Vlc> Present(const Vlc (&row)[N]) {
  std::vector<Vlc> out;
  for (const Vlc& v : row) {
    if (v.length != 0) out.push_back(v);
  }
  return out;
}

TEST(CavlcTables, CoeffTokenTablesArePrefixCodes) {
  for (int t = 0; t < 3; ++t) {
    std::vector<Vlc> all;
    for (const auto& row : cardmodel::kCoeffTokenTables[t]) {
      for (const Vlc& v : Present(row)) all.push_back(v);
    }
    // Each of the three tables must hold 62 codes; their sum only has to stay at or below 1.
    EXPECT_EQ(all.size(), 62u);
    CheckCodeSet(all, false, "coeff_token " + std::to_string(t));
  }
  std::vector<Vlc> chroma;
  for (const auto& row : cardmodel::kCoeffTokenChromaDc) {
    for (const Vlc& v : Present(row)) chroma.push_back(v);
  }
  EXPECT_EQ(chroma.size(), 14u);
  CheckCodeSet(chroma, true, "coeff_token chroma DC");
}

TEST(CavlcTables, TotalZerosAndRunBeforeArePrefixCodes) {
  for (int tc = 1; tc <= 15; ++tc) {
    const std::vector<Vlc> row = Present(cardmodel::kTotalZeros4x4[tc - 1]);
    // There are 17 - tc codes, one for each total_zeros value from 0 to 16 - tc. The tc = 1 row is
    // checked only for not overflowing the code space.
    EXPECT_EQ(row.size(), static_cast<size_t>(17 - tc)) << tc;
    CheckCodeSet(row, tc != 1, "total_zeros " + std::to_string(tc));
  }
  for (int tc = 1; tc <= 3; ++tc) {
    const std::vector<Vlc> row = Present(cardmodel::kTotalZerosChromaDc[tc - 1]);
    EXPECT_EQ(row.size(), static_cast<size_t>(5 - tc)) << tc;
    CheckCodeSet(row, true, "total_zeros chroma " + std::to_string(tc));
  }
  for (int zl = 1; zl <= 7; ++zl) {
    const std::vector<Vlc> row = Present(cardmodel::kRunBefore[zl - 1]);
    // Up to six zeros left, zl + 1 run values are possible. Row 7 covers more zeros left, with
    // runs 0 to 14, and is checked only for not overflowing.
    EXPECT_EQ(row.size(), static_cast<size_t>(zl == 7 ? 15 : zl + 1)) << zl;
    CheckCodeSet(row, zl != 7, "run_before " + std::to_string(zl));
  }
}

}  // namespace
