/*
 * Builds the two StreamSide views. Each pairs one stream's stats-word indices with pointers into
 * that stream's scheduler masks, current-channel slot, config and rate arrays, plus its buffer
 * base and parameter-set copies.
 */
#include "driver/scheduler/stream_side.h"

namespace capdrv {

namespace {

using namespace stats;
// Aggregate initialisation assigns by position, so this order must follow StreamWords' field
// order.
constexpr StreamWords kMainWords = {kMainPicturesStarted, kMainGopCountdown, kMainHeaderCountdown, kMainPpsQp,
                                    kMainReferenceToggle, kMainBitrate,      kMainFramesWritten,   kMainPeriodCounter,
                                    kMainCountCounter,    kMainPeriod,       kMainCount};
constexpr StreamWords kSubWords = {kSubPicturesStarted, kSubGopCountdown, kSubHeaderCountdown, kSubPpsQp,
                                   kSubReferenceToggle, kSubBitrate,      kSubFramesWritten,   kSubPeriodCounter,
                                   kSubCountCounter,    kSubPeriod,       kSubCount};

}  // namespace

StreamSide MainSide(DEVICE_EXTENSION* ext) {
  SchedulerState& s = ext->Scheduler;
  return {kMainWords, kStreamMain, kStreamFieldMain, &s.Main, &s.CurrentMainChannel, ext->MainConfig,
          ext->MainRate, 0, kMainSps, kMainPps};
}

StreamSide SubSide(DEVICE_EXTENSION* ext) {
  SchedulerState& s = ext->Scheduler;
  // The side holds pointers into ext, so writes made through it change the extension's own state.
  return {kSubWords, kStreamSub, kStreamFieldSub, &s.Sub, &s.CurrentSubChannel, ext->SubConfig,
          ext->SubRate, 2, kSubSps, kSubPps};
}

}  // namespace capdrv
