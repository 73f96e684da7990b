// The outside rate-control module (bitpace) as the scheduler reaches it: the
// six calls, each with the address of the stream's ZORV_RATE_STATE first, and
// the five words of that state the driver reads or writes itself. Everything
// else in the state is the module's.
#pragma once

#include <cstdint>

#include "bitpace.h"

namespace capdrv {

using RateState = ZORV_RATE_STATE;
static_assert(sizeof(RateState) == 376, "94 words a channel and stream");

namespace rate {

constexpr int kPictureKind = 87;  // 0 I, 1 P; set before each update
constexpr int kFrameNum = 88;     // frame_num of the next picture
constexpr int kQp = 89;           // the initial QP, then each update's
constexpr int kChannel = 92;      // main stream only
constexpr int kIntervalMs = 93;   // since the stream's previous frame start
constexpr uint32_t kIntervalBeforeInit = 40;

inline uint32_t& Word(RateState* state, int word) { return reinterpret_cast<uint32_t*>(state)[word]; }

// Mode 0 (standard) and mode 1 (extended, with its parameter).
void Init(RateState* state, uint32_t width, uint32_t height, uint32_t bitRate, uint32_t frameRate,
          uint32_t gopLength);
void InitExt(RateState* state, uint32_t width, uint32_t height, uint32_t bitRate, uint32_t frameRate,
             uint32_t gopLength, uint32_t parameter);
void Update(RateState* state);
void UpdateExt(RateState* state);
void UpdatePara(RateState* state, uint32_t bits, uint32_t statisticA, uint32_t statisticB);
void UpdateParaExt(RateState* state, uint32_t bits, uint32_t statisticA, uint32_t statisticB);

}  // namespace rate
}  // namespace capdrv
