// Motion results and status events, both from the periodic tick: every 10th
// tick each channel's 64-byte motion block goes from chip memory into the
// 16-entry motion ring that WAIT_MOTION reads; every 25th the chip's status
// events are read, cleared and counted per channel, and the 12-byte record
// goes to a waiting WAIT_STATUS_EVENT request or waits for one. The requests
// and the hand-overs to them: control/wait_requests.h.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

constexpr ULONG kMotionRecordBytes = sizeof(ZORV_MOTION_RECORD);
constexpr int kMotionRecordWords = 19;
constexpr ULONG kStatusRecordBytes = sizeof(ZORV_STATUS_EVENT_RECORD);

// In the tick's DPC.
void MotionResultsTick(DEVICE_EXTENSION* ext, ULONG milliseconds);
void PollStatusEvents(DEVICE_EXTENSION* ext);

// Counts each channel's events of the record's six kinds (kind 3 from bytes
// 6 and 7 as read) in its statistics.
void CountStatusEvents(DEVICE_EXTENSION* ext, const ZORV_STATUS_EVENT_RECORD& record);

// START: an empty ring. Open: no status record, nothing new.
void ResetMotionRing(DEVICE_EXTENSION* ext);
void ResetStatusEvents(DEVICE_EXTENSION* ext);

}  // namespace capdrv
