// Step 3: one second of a 440 Hz tone (8000 Hz, mono, 16-bit) encoded in 40 ms
// frames with each codec and decoded on a second handle, as a talk channel and
// a player would pass it; the round trip's signal-to-noise ratio per codec.
#include <cmath>
#include <numbers>
#include <vector>

#include "ZORV_MediaKit.h"
#include "demo_steps.h"
#include "zorv_le.h"

namespace demo {

namespace {

constexpr uint32_t kSampleRate = 8000;
// 320 samples at 8000 Hz are 40 ms, so the 8000-sample tone splits into exactly 25 frames.
constexpr size_t kFrameSamples = 320;  // 40 ms

struct Codec {
  const char* name;
  uint16_t id;
  double minimumSnrDb;
};

// PCM16 must come back exact: its minimum is infinite, and only an infinite SNR is not below it.
constexpr Codec kCodecs[] = {
    {"PCM16", ZORV_CODEC_PCM16, INFINITY},
    {"G.711 A-law", ZORV_CODEC_G711A, 30.0},
    {"G.711 mu-law", ZORV_CODEC_G711U, 30.0},
    {"G.726 32 kbit/s", ZORV_CODEC_G726, 20.0},
};

std::vector<int16_t> Tone(double hertz, double amplitude, size_t samples) {
  std::vector<int16_t> out(samples);
  // Sample i is round(amplitude * sin(2 pi f i / rate)); at 440 Hz and 8000 Hz, one period is
  // about 18.2 samples.
  for (size_t i = 0; i < samples; ++i) {
    out[i] = static_cast<int16_t>(
        std::lround(amplitude * std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) / kSampleRate)));
  }
  return out;
}

// Returns 10 log10 of signal energy over error energy. An error of a thousandth of the signal
// energy gives 30 dB, and no error at all gives infinity. decoded must be at least as long as
// original.
double SnrDb(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < original.size(); ++i) {
    const double d = static_cast<double>(original[i]) - decoded[i];
    signal += static_cast<double>(original[i]) * original[i];
    noise += d * d;
  }
  return noise == 0 ? INFINITY : 10 * std::log10(signal / noise);
}

// The tone through one codec; false when a call fails or samples go missing.
bool RoundTrip(const Codec& codec, const std::vector<int16_t>& tone, std::vector<int16_t>& decoded,
               size_t& codedBytes) {
  void* encoder = nullptr;
  void* decoder = nullptr;
  ZORV_AudioEnc_Init(&encoder);
  ZORV_AudioDec_Init(&decoder);
  // The encoder and decoder are separate handles, so the decoder sees only the coded frames.
  bool ok = encoder != nullptr && decoder != nullptr;
  std::vector<uint8_t> pcm(2 * kFrameSamples);
  for (size_t start = 0; ok && start < tone.size(); start += kFrameSamples) {
    // A shorter last chunk is encoded with its own length.
    const size_t samples = std::min(kFrameSamples, tone.size() - start);
    for (size_t i = 0; i < samples; ++i) zorv::StoreLE16(&pcm[2 * i], static_cast<uint16_t>(tone[start + i]));
    const ZORV_AUDIO_FRAME input{kSampleRate, 1, 16, codec.id, static_cast<uint32_t>(2 * samples), pcm.data()};
    uint8_t* frame = nullptr;
    uint32_t length = 0;
    // The time stamp in ms comes from the sample offset: start 320 gives 40.
    const uint32_t timeStamp = static_cast<uint32_t>(start * 1000 / kSampleRate);
    ZORV_AUDIO_FRAME output{};
    // A frame fails unless the decoder returns as many bytes as went in, so after a full run
    // decoded is as long as the tone.
    ok = ZORV_AudioEnc_Encode(encoder, &input, timeStamp, &frame, &length) == 0 &&
         ZORV_AudioDec_Decode(decoder, frame, static_cast<int32_t>(length), &output) == 0 &&
         output.length == 2 * samples;
    codedBytes += length;
    for (uint32_t i = 0; ok && i < output.length / 2; ++i) {
      decoded.push_back(static_cast<int16_t>(zorv::LoadLE16(output.data + 2 * i)));
    }
  }
  ZORV_AudioEnc_Release(encoder);
  ZORV_AudioDec_Release(decoder);
  return ok;
}

}  // namespace

bool RunAudioCodecs() {
  const std::vector<int16_t> tone = Tone(440, 8000, kSampleRate);
  Say("tone: 440 Hz, amplitude 8000, %zu samples in %zu frames of 40 ms", tone.size(),
      tone.size() / kFrameSamples);
  bool ok = true;
  for (const Codec& codec : kCodecs) {
    std::vector<int16_t> decoded;
    size_t codedBytes = 0;
    // A failing codec is reported, and the remaining codecs are still tried.
    if (!RoundTrip(codec, tone, decoded, codedBytes)) {
      ok = Fail("%s: encoding or decoding failed", codec.name);
      continue;
    }
    const double snr = SnrDb(tone, decoded);
    if (std::isinf(snr)) {
      Say("%-16s %6zu bytes in frames, SNR inf (lossless)", codec.name, codedBytes);
    } else {
      Say("%-16s %6zu bytes in frames, SNR %.1f dB", codec.name, codedBytes, snr);
    }
    if (snr < codec.minimumSnrDb) ok = Fail("%s: SNR below %.0f dB", codec.name, codec.minimumSnrDb);
  }
  // IMA ADPCM is decoded only (cards send it); there is no encoder to round-trip.
  void* encoder = nullptr;
  ZORV_AudioEnc_Init(&encoder);
  uint8_t pcm[2] = {};
  const ZORV_AUDIO_FRAME input{kSampleRate, 1, 16, ZORV_CODEC_IMA_ADPCM, sizeof pcm, pcm};
  uint8_t* frame = nullptr;
  uint32_t length = 0;
  // Encoding IMA ADPCM is expected to fail: the step succeeds only when every codec passed and rc
  // is non-zero.
  const int rc = ZORV_AudioEnc_Encode(encoder, &input, 0, &frame, &length);
  ZORV_AudioEnc_Release(encoder);
  Say("IMA ADPCM        decoder only: the encoder refuses it (%d)", rc);
  return ok && rc != 0;
}

}  // namespace demo
