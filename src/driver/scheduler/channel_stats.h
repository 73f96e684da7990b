// ZORV_CHANNEL_STATS: 56 u32 counters and settings per channel. The encoder
// scheduler keeps the stream counters, decimation and countdowns here; the
// stream ring its statistics windows and the unit sequence; other parts of
// the driver (live audio, status events, the command block) their own words.
#pragma once

#include "platform/kernel/ntdef.h"

namespace capdrv {

using kernel::ULONG;

constexpr int kChannelStatsWords = 56;

struct ZORV_CHANNEL_STATS {
  ULONG Word[kChannelStatsWords];
};
static_assert(sizeof(ZORV_CHANNEL_STATS) == 56 * 4);

// Word numbers.
namespace stats {
constexpr int kSequence = 0;  // video and audio units, shared
constexpr int kMainBitrate = 2;
constexpr int kMainPeriod = 3;
constexpr int kMainCount = 4;
constexpr int kAudioUnits = 5;
constexpr int kMainFramesWritten = 6;
constexpr int kAudioBuffers = 7;
constexpr int kMainPicturesStarted = 8;
constexpr int kAudioEnable = 9;
constexpr int kUnitsDropped = 10;
constexpr int kAudioCheckMismatches = 15;
constexpr int kStatusEventCounts = 16;  // words 16-21: events of kinds 0-5
constexpr int kMainWindowStart = 22;
constexpr int kMainWindowUnits = 23;
constexpr int kMainLastWindowUnits = 24;
constexpr int kMainWindowBytes = 25;
constexpr int kMainBitRateResult = 26;
constexpr int kMainFrameRateResult = 27;  // frames a second x 256
constexpr int kMainWindowLength = 28;
constexpr int kMainPeriodCounter = 29;
constexpr int kMainCountCounter = 30;
constexpr int kMainGopCountdown = 31;
constexpr int kMainHeaderCountdown = 32;
constexpr int kMainPpsQp = 33;
constexpr int kSubReferenceToggle = 34;
constexpr int kMainReferenceToggle = 35;
constexpr int kNextInputBuffer = 36;
constexpr int kSubBitrate = 38;
constexpr int kSubCounter39 = 39;
constexpr int kSubCounter40 = 40;
constexpr int kSubFramesWritten = 41;
constexpr int kSubPeriodCounter = 42;
constexpr int kSubCountCounter = 43;
constexpr int kSubPeriod = 44;
constexpr int kSubCount = 45;
constexpr int kSubPicturesStarted = 46;
constexpr int kSubGopCountdown = 47;
constexpr int kSubHeaderCountdown = 48;
constexpr int kSubPpsQp = 49;
constexpr int kSubWindowStart = 50;
constexpr int kSubWindowUnits = 51;
constexpr int kSubWindowBytes = 52;
constexpr int kSubBitRateResult = 53;
constexpr int kSubFrameRateResult = 54;
}  // namespace stats

}  // namespace capdrv
