// G.711 A-law and µ-law between 16-bit linear samples and one 8-bit code a
// sample. Encoding finds the segment of a sample through a 256-entry table of
// highest set bits; decoding reads one of two 256-entry expansion tables. The
// three tables are built once per process and only read afterwards.
#pragma once

#include <cstdint>

namespace zorv::g711 {

struct Tables {
  uint8_t segment[256];  // position of the highest set bit of the index (0 for 0 and 1)
  int16_t alaw[256];     // A-law code -> linear value
  int16_t ulaw[256];     // µ-law code -> linear value
};

// Builds the tables on first use (thread-safely: a caller that comes while
// another builds them waits) and returns them.
const Tables& EnsureTables();

inline uint8_t EncodeALaw(const Tables& t, int x) {
  int mask = 0xD5;
  int m = x;
  if (x < 0) {
    mask = 0x55;
    m = -x;
    if (m > 32767) m = 32767;
  }
  int code;
  if (m < 256) {
    code = m >> 4;
  } else {
    const int s = t.segment[m >> 7];
    code = (s << 4) | ((m >> (s + 3)) & 0x0F);
  }
  return static_cast<uint8_t>(code ^ mask);
}

inline uint8_t EncodeULaw(const Tables& t, int x) {
  int mask = 0xFF;
  int m = x + 132;
  if (x < 0) {
    mask = 0x7F;
    m = 132 - x;
  }
  if (m > 0x7FFF) m = 0x7FFF;
  const int s = t.segment[m >> 7];
  const int code = (s << 4) | ((m >> (s + 3)) & 0x0F);
  return static_cast<uint8_t>(code ^ mask);
}

// The decoders' values by formula; the expansion tables hold them for every code.
int16_t ExpandALaw(uint8_t code);
int16_t ExpandULaw(uint8_t code);

void DecodeALaw(const Tables& t, int16_t* samples, const uint8_t* codes, uint32_t count);
void DecodeULaw(const Tables& t, int16_t* samples, const uint8_t* codes, uint32_t count);
void EncodeALaw(const Tables& t, uint8_t* codes, const int16_t* samples, uint32_t count);
void EncodeULaw(const Tables& t, uint8_t* codes, const int16_t* samples, uint32_t count);

}  // namespace zorv::g711
