// Motion results and status events, both from the periodic tick: every 10th
// tick each channel's 64-byte motion block goes from chip memory into the
// 16-entry motion ring that WAIT_MOTION reads; every 25th the chip's status
// events are read, cleared and counted per channel, and the 12-byte record
// goes to a waiting WAIT_STATUS_EVENT request or waits for one.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

constexpr ULONG kMotionRecordBytes = sizeof(ZORV_MOTION_RECORD);
constexpr ULONG kStatusRecordBytes = sizeof(ZORV_STATUS_EVENT_RECORD);

// In the tick's DPC.
void MotionResultsTick(DEVICE_EXTENSION* ext, ULONG milliseconds);
void PollStatusEvents(DEVICE_EXTENSION* ext);

// The oldest unread entry into the request, the read count advanced; the
// caller holds the motion lock and has seen an unread entry. Returns 76.
ULONG TakeMotionEntry(IRP* irp, DEVICE_EXTENSION* ext);
// The status record into the request (12 bytes); the caller holds the
// motion lock. Returns 12.
ULONG CopyStatusRecord(IRP* irp, DEVICE_EXTENSION* ext);

// Counts each channel's events of the record's six kinds (kind 3 from bytes
// 6 and 7 as read) in its statistics.
void CountStatusEvents(DEVICE_EXTENSION* ext, const ZORV_STATUS_EVENT_RECORD& record);

// START: an empty ring. Open: no status record, nothing new.
void ResetMotionRing(DEVICE_EXTENSION* ext);
void ResetStatusEvents(DEVICE_EXTENSION* ext);

}  // namespace capdrv
