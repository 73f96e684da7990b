/*
 * Builds the G.711 tables and holds the block coders that run over them. The expansion formulas
 * give each code's linear value, and BuildTables stores that value for all 256 codes beside a
 * highest-set-bit table. EnsureTables keeps the result in one function-local static. The block
 * loops call the header's single-sample encoders or index the expansion tables.
 */
#include "g711.h"

namespace zorv::g711 {

int16_t ExpandALaw(uint8_t code) {
  // The XOR undoes A-law's alternate-bit inversion. For example, code 0xD5 gives a = 0x80 and t =
  // 0, so v = 8, and the set sign bit makes it +8.
  const int a = code ^ 0x55;
  const int t = a & 0x7F;
  int v;
  if (t < 16) {
    v = (t << 4) + 8;
  } else {
    const int s = (t >> 4) & 7;
    // For segment s ≥ 1, 0x108 adds the leading one and half a step. For example, t = 0x10 gives s
    // = 1 and v = 264.
    v = (((t & 0x0F) << 4) + 0x108) << (s - 1);
  }
  return static_cast<int16_t>((a & 0x80) ? v : -v);
}

int16_t ExpandULaw(uint8_t code) {
  // For example, code 0xFF inverts to u = 0, so t = 132 and the result is 0.
  const int u = static_cast<uint8_t>(~code);
  const int t = (((u & 0x0F) << 3) + 132) << ((u & 0x70) >> 4);
  return static_cast<int16_t>((u & 0x80) ? 132 - t : t - 132);
}

namespace {

Tables BuildTables() {
  Tables t{};
  for (int b = 0; b < 256; ++b) {
    int bit = 0;
    // Counts halvings down to 1, giving floor(log2 b). For example, b = 5 gives 2.
    for (int v = b; v > 1; v >>= 1) ++bit;
    t.segment[b] = static_cast<uint8_t>(bit);
    t.alaw[b] = ExpandALaw(static_cast<uint8_t>(b));
    t.ulaw[b] = ExpandULaw(static_cast<uint8_t>(b));
  }
  return t;
}

}  // namespace

const Tables& EnsureTables() {
  // A function-local static is initialised exactly once; concurrent first
  // callers wait until it is complete.
  static const Tables tables = BuildTables();
  return tables;
}

void DecodeALaw(const Tables& t, int16_t* samples, const uint8_t* codes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) samples[i] = t.alaw[codes[i]];
}

void DecodeULaw(const Tables& t, int16_t* samples, const uint8_t* codes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) samples[i] = t.ulaw[codes[i]];
}

void EncodeALaw(const Tables& t, uint8_t* codes, const int16_t* samples, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) codes[i] = EncodeALaw(t, samples[i]);
}

void EncodeULaw(const Tables& t, uint8_t* codes, const int16_t* samples, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) codes[i] = EncodeULaw(t, samples[i]);
}

}  // namespace zorv::g711
