// Synthetic test signals for the audio codecs, 8000 Hz mono 16-bit: speech-like
// audio (pulse trains through moving formant resonators, noisy fricatives and
// pauses), sines and full-scale noise. Deterministic for a given seed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace zorv::test {

class SignalRandom {
 public:
  explicit SignalRandom(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  uint32_t Next() {  // xorshift32
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  double Uniform() { return (Next() >> 8) * (1.0 / 16777216.0); }  // [0, 1)
  double Between(double lo, double hi) { return lo + (hi - lo) * Uniform(); }

 private:
  uint32_t state_;
};

inline int16_t ClipSample(double v) {
  if (v > 32767.0) return 32767;
  if (v < -32768.0) return -32768;
  return static_cast<int16_t>(std::lround(v));
}

// A two-pole resonator at a centre frequency and bandwidth, unity gain near the peak.
class Resonator {
 public:
  void Tune(double freq, double bandwidth, double rate) {
    const double r = std::exp(-std::numbers::pi * bandwidth / rate);
    a1_ = 2 * r * std::cos(2 * std::numbers::pi * freq / rate);
    a2_ = -r * r;
    gain_ = 1 - r;
  }
  double Step(double x) {
    const double y = gain_ * x + a1_ * y1_ + a2_ * y2_;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 private:
  double a1_ = 0, a2_ = 0, gain_ = 0, y1_ = 0, y2_ = 0;
};

// Rosenberg's glottal pulse over one pitch period (phase 0..1): opening for 40%
// of the period, closing for 16%, closed for the rest.
inline double GlottalPulse(double phase) {
  constexpr double kOpen = 0.40, kClose = 0.16;
  if (phase < kOpen) return 0.5 * (1 - std::cos(std::numbers::pi * phase / kOpen));
  if (phase < kOpen + kClose) return std::cos(0.5 * std::numbers::pi * (phase - kOpen) / kClose);
  return 0;
}

// Speech-like audio: syllables of 120-300 ms, voiced (a glottal pulse train at
// a drifting pitch through three formants) or unvoiced (noise through a high
// formant), with pauses of 100-600 ms between words; scaled to the given peak.
inline std::vector<int16_t> SpeechLike(uint32_t samples, uint32_t seed, double peak = 16000.0) {
  constexpr double kRate = 8000.0;
  SignalRandom rng(seed);
  std::vector<double> out;
  out.reserve(samples);
  Resonator f1, f2, f3;
  double phase = 0;
  while (out.size() < samples) {
    const int syllables = 1 + static_cast<int>(rng.Next() % 4);
    for (int s = 0; s < syllables && out.size() < samples; ++s) {
      const bool voiced = rng.Uniform() < 0.8;
      const uint32_t length = static_cast<uint32_t>(rng.Between(0.12, 0.30) * kRate);
      const double pitchStart = rng.Between(90, 230), pitchEnd = rng.Between(90, 230);
      const double level = rng.Between(0.3, 1.0);
      f1.Tune(rng.Between(300, 850), 80, kRate);
      f2.Tune(rng.Between(900, 2300), 120, kRate);
      f3.Tune(rng.Between(2400, 3300), 200, kRate);
      for (uint32_t i = 0; i < length && out.size() < samples; ++i) {
        const double t = static_cast<double>(i) / length;
        const double envelope = std::sin(std::numbers::pi * t);  // rise and fall of a syllable
        double source;
        if (voiced) {
          phase += (pitchStart + (pitchEnd - pitchStart) * t) / kRate;
          if (phase >= 1) phase -= 1;
          source = GlottalPulse(phase) + rng.Between(-0.02, 0.02);  // plus breath
          const double v = 0.9 * f1.Step(source) + 0.6 * f2.Step(source) + 0.3 * f3.Step(source);
          out.push_back(level * envelope * v);
        } else {
          const double v = f3.Step(rng.Between(-3, 3));
          out.push_back(level * 0.5 * envelope * v);
        }
      }
    }
    const uint32_t pause = static_cast<uint32_t>(rng.Between(0.1, 0.6) * kRate);
    for (uint32_t i = 0; i < pause && out.size() < samples; ++i) {
      out.push_back(0);
    }
  }
  double top = 0;
  for (double v : out) top = std::max(top, std::fabs(v));
  std::vector<int16_t> pcm(samples);
  for (uint32_t i = 0; i < samples; ++i) {
    pcm[i] = ClipSample(out[i] * peak / top + rng.Between(-16, 16));  // plus room noise
  }
  return pcm;
}

inline std::vector<int16_t> Sine(uint32_t samples, double freq, double amplitude) {
  std::vector<int16_t> out(samples);
  for (uint32_t i = 0; i < samples; ++i) out[i] = ClipSample(amplitude * std::sin(2 * std::numbers::pi * freq * i / 8000.0));
  return out;
}

inline std::vector<int16_t> FullScaleNoise(uint32_t samples, uint32_t seed) {
  SignalRandom rng(seed);
  std::vector<int16_t> out(samples);
  for (int16_t& s : out) s = static_cast<int16_t>(rng.Next() >> 16);
  return out;
}

// Signal-to-noise ratio of a decoded signal against its original, in dB.
inline double SnrDb(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < original.size() && i < decoded.size(); ++i) {
    const double d = static_cast<double>(original[i]) - decoded[i];
    signal += static_cast<double>(original[i]) * original[i];
    noise += d * d;
  }
  if (noise == 0) return INFINITY;
  return 10 * std::log10(signal / noise);
}

}  // namespace zorv::test
