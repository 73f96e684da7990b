/*
 * Builds PCM format records from channels, sample size and rate, and checks that a given record's
 * tag, ranges, block align and byte rate all agree.
 */
#include "platform/sound/wave_format.h"

namespace plat {

WAVEFORMATEX MakePcmFormat(uint16_t channels, uint16_t bitsPerSample, uint32_t samplesPerSec) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = samplesPerSec;
  f.wBitsPerSample = bitsPerSample;
  // Whole bytes per sample times channels: 16-bit stereo gives 2 * 2 = 4, and at 44100 Hz the byte
  // rate comes to 176400.
  f.nBlockAlign = static_cast<uint16_t>(bitsPerSample / 8 * channels);
  f.nAvgBytesPerSec = f.nBlockAlign * samplesPerSec;
  f.cbSize = 0;
  return f;
}

bool IsSelfConsistentPcm(const WAVEFORMATEX& f) {
  if (f.wFormatTag != WAVE_FORMAT_PCM || f.cbSize != 0) return false;
  if (f.nChannels < 1 || f.nChannels > 8) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16 && f.wBitsPerSample != 24 &&
      f.wBitsPerSample != 32) {
    return false;
  }
  if (f.nSamplesPerSec < 1 || f.nSamplesPerSec > 384'000) return false;
  const uint32_t blockAlign = f.wBitsPerSample / 8u * f.nChannels;
  // The product is formed in 64 bits, so a block align times rate beyond 32 bits cannot wrap round
  // to match nAvgBytesPerSec.
  return f.nBlockAlign == blockAlign &&
         static_cast<uint64_t>(f.nAvgBytesPerSec) == static_cast<uint64_t>(blockAlign) * f.nSamplesPerSec;
}

}  // namespace plat
