// IMA ADPCM (the DVI 4-bit algorithm) in self-contained 128-byte blocks: an s16
// first sample, a step index, a reserved byte and 248 codes, low nibble first.
#pragma once

#include <cstdint>

namespace zorv::ima_adpcm {

constexpr uint32_t kBlockBytes = 128;
constexpr uint32_t kSamplesPerBlock = 249;
constexpr uint32_t kBlockOutputBytes = kSamplesPerBlock * 2;

// Decodes dataLength / 128 whole blocks into samples (249 a block; the bytes of
// a trailing part block are ignored) and sets *outputBytes to 498 a block.
void DecodeBlocks(const uint8_t* data, uint32_t dataLength, int16_t* samples, uint32_t* outputBytes);

}  // namespace zorv::ima_adpcm
