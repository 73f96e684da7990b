#include "g726.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <iterator>

namespace zorv::g726 {

namespace {

// 32 kbit/s tables, indexed by the code's magnitude |I| = 0..7.
// Quantizer decision levels: |I| is the number of levels at or below the
// normalized log difference DLN (log2 units with 7 fraction bits, signed).
constexpr int kDecisionLevels[7] = {-124, 80, 178, 246, 300, 349, 400};
// Inverse quantizer outputs, same units; -2048 stands for minus infinity.
constexpr int kDqln[8] = {-2048, 4, 135, 213, 273, 323, 373, 425};
// Scale-factor multipliers W(I), 4 fraction bits.
constexpr int kW[8] = {-12, 18, 41, 64, 112, 198, 355, 1122};
// Speed-control values F(I), scaled by 2^9 as the averages DMS and DML keep them.
constexpr int kF[8] = {0, 0, 0, 1 << 9, 1 << 9, 1 << 9, 3 << 9, 7 << 9};

constexpr int kFloatOne = 32;  // the floating format of zero: exponent 0, mantissa 100000b

inline int16_t Wrap16(int v) { return static_cast<int16_t>(v); }

// Number of significant bits of a non-negative magnitude (0 for 0).
inline int BitLength(int m) { return static_cast<int>(std::bit_width(static_cast<unsigned>(m))); }

// A 15-bit magnitude and its sign into the 11-bit floating format.
inline int16_t ToFloat(int sign, int mag) {
  const int exp = BitLength(mag);
  const int mant = mag == 0 ? kFloatOne : (mag << 6) >> exp;
  return static_cast<int16_t>((sign << 10) | (exp << 6) | mant);
}

// FMULT: a coefficient times a floating-format signal, as a 16-bit product.
inline int FMult(int coeff, int value) {
  const int anMag = std::abs(coeff >> 2) & 8191;
  const int anExp = BitLength(anMag);
  const int anMant = anMag == 0 ? kFloatOne : (anMag << 6) >> anExp;
  const int wExp = ((value >> 6) & 15) + anExp;  // at most 15 + 13
  const int wMant = ((value & 63) * anMant + 48) >> 4;
  // (wMant << 7) scaled by 2^(wExp - 26), kept to 15 bits, in one shift: the two
  // extra bits on each side make it exact for every wExp up to 28.
  const int wMag = ((wMant << 9) >> (28 - wExp)) & 32767;
  const int negative = ((value >> 10) & 1) ^ (coeff < 0 ? 1 : 0);
  return (wMag ^ -negative) + negative;
}

}  // namespace

Estimate Predict(const G726State& s) {
  int sezi = 0;
  for (int i = 0; i < 6; ++i) sezi += FMult(s.b[i], s.dq[i]);
  sezi = Wrap16(sezi);
  const int sei = Wrap16(sezi + FMult(s.a[0], s.sr[0]) + FMult(s.a[1], s.sr[1]));

  // Mix the fast and slow scale factors by the speed control.
  const int al = s.ap >= 256 ? 64 : s.ap >> 2;
  const int ylShort = s.yl >> 6;
  const int dif = s.yu - ylShort;
  const int prodMag = (std::abs(dif) * al) >> 6;  // rounded towards zero, as the recommendation
  const int y = (ylShort + (dif < 0 ? -prodMag : prodMag)) & 8191;
  return Estimate{sei >> 1, sezi >> 1, y};
}

int Quantize(int d, int y) {
  // log2 of the magnitude: 4-bit integer part, 7-bit fraction.
  const int dqm = std::abs(d) & 32767;
  const int exp = dqm < 2 ? 0 : BitLength(dqm) - 1;
  const int dl = (exp << 7) + (((dqm << 7) >> exp) & 127);
  int dln = (dl - (y >> 2)) & 4095;
  if (dln >= 2048) dln -= 4096;
  int mag = 0;  // counted without branches: the levels are few and rising
  for (int level : kDecisionLevels) mag += dln >= level ? 1 : 0;
  if (d < 0) return 15 - mag;
  return mag == 0 ? 15 : mag;
}

int Update(G726State& s, const Estimate& e, int code) {
  code &= 15;
  const int dqs = code >> 3;
  const int mag = dqs ? 15 - code : code;

  // Inverse quantizer: log-domain output plus scale factor, then antilog.
  const int dql = (kDqln[mag] + (e.y >> 2)) & 4095;
  const int dex = std::min((dql >> 7) & 15, 14);  // the scale factor keeps it below 14
  const int dqMag = (dql >> 11) ? 0 : ((128 + (dql & 127)) << 7) >> (14 - dex);
  const int dq = dqs ? -dqMag : dqMag;

  const int sr = Wrap16(e.se + dq);
  const int dqsez = Wrap16(e.sez + dq);
  const int pk0 = dqsez < 0 ? 1 : 0;
  const bool sigpk = dqsez == 0;

  // Pole predictor, second coefficient.
  const int a1 = s.a[0];
  const int a2 = s.a[1];
  const int fa1 = std::clamp(a1, -8191, 8191) * 4;
  const int fa = (pk0 ^ s.pk[0]) ? fa1 : -fa1;
  const int uga2b = ((pk0 ^ s.pk[1]) ? -16384 : 16384) + fa;
  const int uga2 = sigpk ? 0 : uga2b >> 7;
  const int a2p = std::clamp<int>(Wrap16(a2 + uga2 - (a2 >> 7)), -12288, 12288);

  // Pole predictor, first coefficient, limited by the second.
  const int uga1 = sigpk ? 0 : ((pk0 ^ s.pk[0]) ? -192 : 192);
  const int a1Limit = 15360 - a2p;
  const int a1p = std::clamp<int>(Wrap16(a1 + uga1 - (a1 >> 8)), -a1Limit, a1Limit);

  // Zero predictor.
  int16_t bp[6];
  for (int i = 0; i < 6; ++i) {
    const int ugb = dqMag == 0 ? 0 : ((dqs ^ ((s.dq[i] >> 10) & 1)) ? -128 : 128);
    bp[i] = Wrap16(s.b[i] + ugb - (s.b[i] >> 8));
  }

  // Tone and transition detector.
  const int tdp = a2p < -11776 ? 1 : 0;
  const int ylInt = s.yl >> 15;
  const int ylFrac = (s.yl >> 10) & 31;
  const int thr2 = ylInt > 9 ? 31 << 10 : (32 + ylFrac) << ylInt;
  const int dqThr = (thr2 + (thr2 >> 1)) >> 1;
  const bool tr = s.td == 1 && dqMag > dqThr;

  if (tr) {
    s.a[0] = s.a[1] = 0;
    std::fill(std::begin(s.b), std::end(s.b), int16_t{0});
    s.td = 0;
  } else {
    s.a[0] = static_cast<int16_t>(a1p);
    s.a[1] = static_cast<int16_t>(a2p);
    std::copy(std::begin(bp), std::end(bp), std::begin(s.b));
    s.td = static_cast<uint8_t>(tdp);
  }

  // Quantizer scale factor adaptation: fast factor towards W(I), slow towards the fast.
  const int yut = (e.y + ((kW[mag] * 32 - e.y) >> 5)) & 8191;
  const int yup = std::clamp(yut, 544, 5120);
  s.yu = static_cast<int16_t>(yup);
  s.yl = (s.yl + yup - ((s.yl + 63) >> 6)) & 524287;

  // Adaptation speed control.
  const int f = kF[mag];
  s.dms = static_cast<int16_t>(s.dms + ((f - s.dms) >> 5));
  s.dml = static_cast<int16_t>(s.dml + (((f << 2) - s.dml) >> 7));
  const bool ax = e.y < 1536 || tdp == 1 || std::abs((s.dms << 2) - s.dml) >= (s.dml >> 3);
  s.ap = tr ? int16_t{256} : static_cast<int16_t>(s.ap + (((ax ? 512 : 0) - s.ap) >> 4));

  // Delay lines.
  for (int i = 5; i > 0; --i) s.dq[i] = s.dq[i - 1];
  s.dq[0] = ToFloat(dqs, dqMag);
  s.sr[1] = s.sr[0];
  s.sr[0] = ToFloat(sr < 0 ? 1 : 0, std::abs(sr) & 32767);
  s.pk[1] = s.pk[0];
  s.pk[0] = static_cast<int16_t>(pk0);
  return sr;
}

void Reset(G726State& s) {
  s = G726State{};
  s.yl = 34816;
  s.yu = 544;
  std::fill(std::begin(s.dq), std::end(s.dq), int16_t{kFloatOne});
  std::fill(std::begin(s.sr), std::end(s.sr), int16_t{kFloatOne});
}

int EncodeSample(G726State& s, int16_t sample) {
  const Estimate e = Predict(s);
  const int code = Quantize(Wrap16((sample >> 2) - e.se), e.y);
  Update(s, e, code);
  return code;
}

int Reconstruct(G726State& s, int code) { return Update(s, Predict(s), code); }

int16_t DecodeSample(G726State& s, int code) { return OutputSample(Reconstruct(s, code)); }

void EncodeBlock(G726State& s, uint8_t* bytes, const int16_t* samples, uint32_t sampleCount) {
  for (uint32_t i = 0; i < sampleCount / 2; ++i) {
    const int low = EncodeSample(s, samples[2 * i]);
    const int high = EncodeSample(s, samples[2 * i + 1]);
    bytes[i] = static_cast<uint8_t>(low | (high << 4));
  }
}

void DecodeBlock(G726State& s, int16_t* samples, const uint8_t* bytes, uint32_t byteCount) {
  for (uint32_t i = 0; i < byteCount; ++i) {
    samples[2 * i] = DecodeSample(s, bytes[i] & 0x0F);
    samples[2 * i + 1] = DecodeSample(s, bytes[i] >> 4);
  }
}

}  // namespace zorv::g726
