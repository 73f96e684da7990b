// G.726 ADPCM at 32 kbit/s (4-bit codes, 8000 samples a second) in the
// recommendation's fixed-point form: adaptive quantizer and inverse quantizer,
// scale factor adaptation, adaptation speed control, the two-pole six-zero
// adaptive predictor and the tone and transition detector.
//
// Our side of the coder: the encoder takes a 16-bit sample shifted right by 2 as
// the 14-bit uniform input; the decoder limits the reconstructed signal to the
// 14-bit range and shifts it left by 2. Two codes go into a byte, the earlier
// sample in the low nibble.
#pragma once

#include <cstdint>

namespace zorv::g726 {

// The coder state. Quantized differences and reconstructed signals are kept in
// the recommendation's 11-bit floating format (sign, 4-bit exponent, 6-bit
// mantissa); coefficients are two's complement with 14 fraction bits.
struct G726State {
  int32_t yl;    // locked (slow) quantizer scale factor
  int16_t yu;    // unlocked (fast) quantizer scale factor, 544..5120
  int16_t dms;   // short-term average of F(I)
  int16_t dml;   // long-term average of F(I)
  int16_t ap;    // speed-control parameter
  int16_t a[2];  // pole predictor coefficients
  int16_t b[6];  // zero predictor coefficients
  int16_t pk[2]; // signs of the last two partial reconstructed signals
  int16_t dq[6]; // last six quantized differences, floating format
  int16_t sr[2]; // last two reconstructed signals, floating format
  uint8_t td;    // tone detector output
};

void Reset(G726State& s);

// What the state predicts for the next sample.
struct Estimate {
  int se;   // signal estimate (15-bit)
  int sez;  // its zero-predictor part (15-bit)
  int y;    // quantizer scale factor (13-bit)
};

// The recommendation's blocks, for one sample: the estimate from the state; the
// adaptive quantizer of a difference signal d = input - se into a 4-bit code;
// the inverse quantizer, reconstruction and every adaptation for one code,
// returning the reconstructed signal (16-bit, not yet limited to 14 bits).
Estimate Predict(const G726State& s);
int Quantize(int d, int y);
int Update(G726State& s, const Estimate& e, int code);

// Codes one 16-bit sample into a 4-bit code and updates the state.
int EncodeSample(G726State& s, int16_t sample);

// Decodes one code (only its low four bits count) and updates the state.
int16_t DecodeSample(G726State& s, int code);

// Decodes one code and returns the reconstructed signal as the recommendation
// has it, before it is limited to 14 bits and scaled to 16.
int Reconstruct(G726State& s, int code);

// The 16-bit output sample of a reconstructed signal.
inline int16_t OutputSample(int sr) {
  const int limited = sr < -8192 ? -8192 : (sr > 8191 ? 8191 : sr);
  return static_cast<int16_t>(limited * 4);
}

// bytes[i] = code(samples[2i]) | code(samples[2i + 1]) << 4 for i < sampleCount / 2;
// an odd last sample is not coded and leaves the state untouched.
void EncodeBlock(G726State& s, uint8_t* bytes, const int16_t* samples, uint32_t sampleCount);

// samples[2i], samples[2i + 1] = the low and high nibble's samples of bytes[i].
void DecodeBlock(G726State& s, int16_t* samples, const uint8_t* bytes, uint32_t byteCount);

}  // namespace zorv::g726
