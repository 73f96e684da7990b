// WAVEFORMATEX: the PCM format of a sound or capture buffer, the 18-byte record
// that applications also hand to the player library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/plat_export.h"

namespace plat {

constexpr uint16_t WAVE_FORMAT_PCM = 1;

#pragma pack(push, 1)
struct WAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8);
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16);

// The PCM format with these channels, sample size and rate: block align and
// byte rate worked out, no extra bytes.
PLAT_API WAVEFORMATEX MakePcmFormat(uint16_t channels, uint16_t bitsPerSample, uint32_t samplesPerSec);

// PCM (tag 1, no extra bytes) of 1 to 8 channels, 8, 16, 24 or 32 bits and a
// rate of 1 Hz to 384 kHz, whose block align and byte rate agree with them.
PLAT_API bool IsSelfConsistentPcm(const WAVEFORMATEX& format);

}  // namespace plat
