// The hand-over points where the parts of the driver still to come plug in:
// the snapshot engine, the on-screen display, live audio and preview, motion
// results and status events, the encoder scheduler, the waiting requests and
// the control interface. Until then each does nothing (or, for requests,
// refuses). The lifecycle's callers reach the parts that exist through the
// headers included here.
#pragma once

#include "driver/bringup/bring_up.h"
#include "driver/device_extension.h"
#include "driver/interrupts/interrupts.h"
#include "driver/live/live_paths.h"
#include "driver/motion/motion_paths.h"

namespace capdrv {

// Open: the state of the on-screen display, the status events, the preview
// settings and layout, and the command block's default.
void ResetLaterOpenState(DEVICE_EXTENSION* ext);
// Start: the scheduler's round-robin position and the snapshot state value.
void ResetStartState(DEVICE_EXTENSION* ext);
// Cleanup: cancels the requests parked in their slots. Nothing parks yet.
void CancelParkedRequests(DEVICE_EXTENSION* ext);
// The parked WAIT_EVENT request, when it is the caller's to complete; the
// caller holds the event-log lock. None yet.
IRP* TakeParkedEventRequest(DEVICE_EXTENSION* ext);

// Bring-up: the snapshot engine and the on-screen-display memory.
void InitSnapshotEngine(DEVICE_EXTENSION* ext);
void InitOsdDescriptors(DEVICE_EXTENSION* ext);

// The events' work, in the DPC.
// Under the encoder lock.
void OnEncodeDone(ULONG milliseconds, DEVICE_EXTENSION* ext);
void SnapshotTick(DEVICE_EXTENSION* ext);

// The encoder's poll, run by the 10 ms timer.
void PollEncoder(PUCHAR registers, ULONG milliseconds, DEVICE_EXTENSION* ext);

// Open: every per-open reset of the parts that exist, then of those to come.
void ResetOpenState(DEVICE_EXTENSION* ext);

// The device-control dispatch routine: every code is refused for now with
// STATUS_INVALID_DEVICE_REQUEST and 0 bytes.
NTSTATUS DispatchDeviceControl(DEVICE_OBJECT* device, IRP* irp);

}  // namespace capdrv
