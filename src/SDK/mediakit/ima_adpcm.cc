/*
 * Decodes IMA ADPCM data in 128-byte blocks into 16-bit samples. DecodeBlocks splits the input
 * into whole blocks, and DecodeBlock takes each block's first sample and step index from its
 * 4-byte head. It then passes each code byte through Expand, low nibble first, and Expand carries
 * the predictor and step index from one code to the next. Both start over in every block, so
 * blocks decode independently of one another.
 */
#include "ima_adpcm.h"

#include <algorithm>

#include "zorv_le.h"

namespace zorv::ima_adpcm {

namespace {

constexpr int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr int kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr int kMaxIndex = 88;

// One code: moves the predictor by the step and adapts the step index.
inline void Expand(int code, int& predictor, int& index) {
  const int step = kStepTable[index];
  // The step was read before the index moved, so a code's own step is used for it and the new
  // index only applies to the next code; the clamp keeps the index inside the 89-entry table.
  index = std::clamp(index + kIndexTable[code], 0, kMaxIndex);
  // Example: step 16, code 5 gives diff 2 + 16 + 4 = 22 added; code 13 subtracts the same 22.
  int diff = step >> 3;
  if (code & 4) diff += step;
  if (code & 2) diff += step >> 1;
  if (code & 1) diff += step >> 2;
  predictor = std::clamp(predictor + ((code & 8) ? -diff : diff), -32768, 32767);
}

void DecodeBlock(const uint8_t* block, int16_t* out) {
  int predictor = static_cast<int16_t>(LoadLE16(block));
  // Byte 2 is read as signed and clamped, so any byte value gives an index of 0..88; byte 3 is
  // skipped.
  int index = std::clamp<int>(static_cast<int8_t>(block[2]), 0, kMaxIndex);
  *out++ = static_cast<int16_t>(predictor);
  // 124 code bytes give 248 samples, plus the first sample makes 249.
  for (uint32_t i = 4; i < kBlockBytes; ++i) {
    Expand(block[i] & 0x0F, predictor, index);
    *out++ = static_cast<int16_t>(predictor);
    Expand(block[i] >> 4, predictor, index);
    *out++ = static_cast<int16_t>(predictor);
  }
}

}  // namespace

void DecodeBlocks(const uint8_t* data, uint32_t dataLength, int16_t* samples, uint32_t* outputBytes) {
  const uint32_t blocks = dataLength / kBlockBytes;
  for (uint32_t b = 0; b < blocks; ++b) {
    DecodeBlock(data + b * kBlockBytes, samples + b * kSamplesPerBlock);
  }
  *outputBytes = blocks * kBlockOutputBytes;
}

}  // namespace zorv::ima_adpcm
