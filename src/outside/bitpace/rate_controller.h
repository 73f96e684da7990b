// The controller behind the bitpace calls: its state as it lies in the rate
// state's own words, and the three steps (start, plan a picture, record it).
// Integer arithmetic only.
#pragma once

#include <cstdint>

namespace bitpace {

constexpr uint32_t kNoPicture = 0xFFFFFFFF;

#pragma pack(push, 1)
struct ControllerState {
  uint32_t signature;     // kSignature once started
  uint32_t mode;          // 0 standard, 1 extended
  uint32_t width;         // picture size, kept for inspection
  uint32_t height;
  uint32_t bitRate;       // bit/s, at least 1
  uint32_t frameRate;     // pictures a second, 1-1000
  uint32_t gopLength;     // pictures from one I picture to the next, at least 1
  uint32_t bufferMs;      // bucket size in ms of the bit rate
  int64_t fullness;       // bits produced less bits drained, within [-bucket, 2 x bucket]
  uint32_t drainRemainder;  // bitRate x ms mod 1000, carried into the next drain
  uint32_t intervalQ4;    // smoothed picture interval in 1/16 ms
  int64_t complexity[2];  // bits x QpScale(QP) of I and P pictures: their cost at QP 0
  uint32_t seenKinds;     // bit k: complexity[k] has been measured
  int64_t intraShare;     // bits planned for the current GOP's I picture (0: none yet)
  uint32_t picturesSinceIntra;
  uint32_t pictures;      // recorded since the start
  uint32_t pendingKind;   // of the planned picture not yet recorded, or kNoPicture
  uint32_t pendingQp;
};
#pragma pack(pop)

struct StartParams {
  uint32_t mode;
  uint32_t width;
  uint32_t height;
  uint32_t bitRate;
  uint32_t frameRate;
  uint32_t gopLength;
  uint32_t bufferMs;  // 0: the default
};

bool IsStarted(const ControllerState& s);
void Start(ControllerState& s, const StartParams& params);

// Plans the next picture of `kind` (0 I, else P), `intervalMs` after the
// previous one started, whose predecessor had `lastQp`; returns its QP (0-51).
uint32_t PlanPicture(ControllerState& s, uint32_t kind, uint32_t intervalMs, uint32_t lastQp);

// Records what the picture cost. Without a planned picture it takes `kind`
// and `qp` as the picture's.
void RecordPicture(ControllerState& s, uint32_t bits, uint32_t kind, uint32_t qp);

// 256 x 2^(qp/6), rounded: the quantiser step's growth, by which bits fall.
int64_t QpScale(uint32_t qp);

}  // namespace bitpace
