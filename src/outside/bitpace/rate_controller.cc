#include "rate_controller.h"

#include <cstring>

#include "bitpace.h"

namespace bitpace {

namespace {

constexpr uint32_t kSignature = 0x43504242;  // "BBPC"
constexpr uint32_t kMaxQp = ZORV_RC_MAX_QP;
// The QP moves toward the model's QP by half the distance, at most this much a
// picture; upward twice as far while the bucket is three quarters full.
constexpr int kQpStep = 3;
constexpr int kQpStepNearOverflow = 6;
// Limits that keep every product below 2^63. The chip cannot produce more than
// about 94 Mbit/s, so the bit-rate limit costs nothing.
constexpr uint32_t kMaxBitRate = 100'000'000;
constexpr uint32_t kMaxGopLength = 65535;
constexpr uint32_t kMaxFrameRate = 1000;
constexpr uint32_t kMaxIntervalMs = 1000;
constexpr uint32_t kDefaultBufferMs = ZORV_RC_DEFAULT_BUFFER_MS;
constexpr uint32_t kMinBufferMs = ZORV_RC_MIN_BUFFER_MS;
constexpr uint32_t kMaxBufferMs = ZORV_RC_MAX_BUFFER_MS;
// Until both kinds are measured, an I picture is taken to cost four P pictures.
constexpr int64_t kAssumedIntraRatio = 4;

template <typename T>
T Clamp(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

int64_t BucketBits(const ControllerState& s) {
  const int64_t bits = int64_t{s.bitRate} * s.bufferMs / 1000;
  return bits > 0 ? bits : 1;
}

// Bits of one picture interval at the bit rate.
int64_t PictureBits(const ControllerState& s) { return int64_t{s.bitRate} * s.intervalQ4 / 16000; }

void Drain(ControllerState& s, uint32_t intervalMs) {
  const uint32_t ms = intervalMs < kMaxIntervalMs ? intervalMs : kMaxIntervalMs;
  const uint64_t drained = uint64_t{s.bitRate} * ms + s.drainRemainder;
  s.drainRemainder = static_cast<uint32_t>(drained % 1000);
  const int64_t bucket = BucketBits(s);
  s.fullness = Clamp<int64_t>(s.fullness - static_cast<int64_t>(drained / 1000), -bucket, 2 * bucket);
  const uint32_t smoothed = (7 * s.intervalQ4 + 16 * ms) / 8;
  s.intervalQ4 = smoothed > 16 ? smoothed : 16;
}

// Complexity of `kind`, from the other kind where it was not measured yet; 0 when
// nothing is known.
int64_t Complexity(const ControllerState& s, uint32_t kind) {
  if (s.seenKinds & (1u << kind)) return s.complexity[kind];
  const uint32_t other = kind ^ 1;
  if ((s.seenKinds & (1u << other)) == 0) return 0;
  return kind == 0 ? s.complexity[other] * kAssumedIntraRatio : s.complexity[other] / kAssumedIntraRatio;
}

// The I picture's share of a GOP's bits: N x T x Xi / (Xi + (N - 1) x Xp), within
// one picture's bits and half the bucket.
int64_t IntraShare(const ControllerState& s, int64_t pictureBits) {
  const int64_t n = s.gopLength;
  if (n <= 1) return pictureBits;
  int64_t xi = kAssumedIntraRatio;
  int64_t xp = 1;
  if ((s.seenKinds & 3) == 3) {
    xi = s.complexity[0];
    xp = s.complexity[1];
    while (xi >= (int64_t{1} << 40) || xp >= (int64_t{1} << 40)) {
      xi >>= 1;
      xp >>= 1;
    }
  }
  const int64_t denominator = xi + (n - 1) * xp;
  int64_t share = denominator > 0 ? n * pictureBits * ((xi << 16) / denominator) >> 16 : pictureBits;
  const int64_t halfBucket = BucketBits(s) / 2;
  if (share > halfBucket) share = halfBucket;
  return share > pictureBits ? share : pictureBits;
}

// Smallest QP at which the model expects at most `target` bits.
uint32_t ModelQp(int64_t complexity, int64_t target) {
  for (uint32_t qp = 0; qp <= kMaxQp; ++qp) {
    if (complexity <= target * QpScale(qp)) return qp;
  }
  return kMaxQp;
}

}  // namespace

int64_t QpScale(uint32_t qp) {
  static constexpr int64_t kSixth[6] = {256, 287, 323, 362, 406, 456};  // 256 x 2^(k/6)
  const uint32_t q = qp < kMaxQp ? qp : kMaxQp;
  return kSixth[q % 6] << (q / 6);
}

bool IsStarted(const ControllerState& s) { return s.signature == kSignature; }

void Start(ControllerState& s, const StartParams& params) {
  std::memset(&s, 0, sizeof s);
  s.signature = kSignature;
  s.mode = params.mode;
  s.width = params.width;
  s.height = params.height;
  s.bitRate = Clamp<uint32_t>(params.bitRate, 1, kMaxBitRate);
  s.frameRate = Clamp<uint32_t>(params.frameRate, 1, kMaxFrameRate);
  s.gopLength = Clamp<uint32_t>(params.gopLength, 1, kMaxGopLength);
  s.bufferMs = params.bufferMs == 0 ? kDefaultBufferMs : Clamp(params.bufferMs, kMinBufferMs, kMaxBufferMs);
  s.intervalQ4 = 16000 / s.frameRate;
  s.pendingKind = kNoPicture;
}

uint32_t PlanPicture(ControllerState& s, uint32_t kind, uint32_t intervalMs, uint32_t lastQp) {
  const uint32_t k = kind == 0 ? 0 : 1;
  // The first picture has no interval behind it.
  if (s.pictures > 0 || s.pendingKind != kNoPicture) Drain(s, intervalMs);

  // This picture's share of the bit rate and where the plan expects the bucket.
  const int64_t pictureBits = PictureBits(s);
  const int64_t n = s.gopLength;
  int64_t share = pictureBits;
  int64_t expected = 0;
  if (k == 0) {
    s.picturesSinceIntra = 0;
    s.intraShare = IntraShare(s, pictureBits);
    share = s.intraShare;
  } else {
    const int64_t position = ++s.picturesSinceIntra;
    if (n > 1 && s.intraShare > 0 && position < n) {
      share = (n * pictureBits - s.intraShare) / (n - 1);
      if (share < 1) share = 1;  // the I picture took all (the interval may have shortened since)
      expected = s.intraShare - pictureBits + (position - 1) * (share - pictureBits);
    }
  }
  const int64_t correctionPictures = Clamp<int64_t>(int64_t{s.bufferMs} * 8 / s.intervalQ4, 1, 1 << 20);
  const int64_t floor = share / 8 > 0 ? share / 8 : 1;
  const int64_t target = Clamp<int64_t>(share - (s.fullness - expected) / correctionPictures, floor, 4 * share);

  const int ref = static_cast<int>(lastQp < kMaxQp ? lastQp : kMaxQp);
  int qp = ref;
  const int64_t complexity = Complexity(s, k);
  if (s.seenKinds != 0) {
    const int distance = static_cast<int>(ModelQp(complexity, target)) - ref;
    int step = distance > 0 ? (distance + 1) / 2 : -((-distance + 1) / 2);
    const int up = s.fullness > BucketBits(s) * 3 / 4 ? kQpStepNearOverflow : kQpStep;
    step = Clamp(step, -kQpStep, up);
    qp = Clamp(ref + step, 0, static_cast<int>(kMaxQp));
  }
  s.pendingKind = k;
  s.pendingQp = static_cast<uint32_t>(qp);
  return s.pendingQp;
}

void RecordPicture(ControllerState& s, uint32_t bits, uint32_t kind, uint32_t qp) {
  uint32_t k = kind == 0 ? 0 : 1;
  uint32_t q = qp < kMaxQp ? qp : kMaxQp;
  if (s.pendingKind != kNoPicture) {
    k = s.pendingKind;
    q = s.pendingQp;
  }
  const int64_t bucket = BucketBits(s);
  s.fullness = Clamp<int64_t>(s.fullness + bits, -bucket, 2 * bucket);
  const int64_t measured = int64_t{bits} * QpScale(q);
  s.complexity[k] = (s.seenKinds & (1u << k)) ? (s.complexity[k] + measured) / 2 : measured;
  s.seenKinds |= 1u << k;
  ++s.pictures;
  s.pendingKind = kNoPicture;
}

}  // namespace bitpace
