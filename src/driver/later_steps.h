// The hand-over points where the parts of the driver still to come plug in:
// the snapshot engine, the on-screen display, live audio and preview, motion
// results and status events. Until then each does nothing. The lifecycle's
// callers reach the parts that exist through the headers included here.
#pragma once

#include "driver/bringup/bring_up.h"
#include "driver/device_extension.h"
#include "driver/interrupts/interrupts.h"
#include "driver/live/live_paths.h"
#include "driver/motion/motion_paths.h"
#include "driver/scheduler/scheduler.h"

namespace capdrv {

// Open: the state of the on-screen display, the status events, the preview
// settings and layout, and the command block's default.
void ResetLaterOpenState(DEVICE_EXTENSION* ext);
// Start: the scheduler's round-robin position and the snapshot state value.
void ResetStartState(DEVICE_EXTENSION* ext);

// Bring-up: the snapshot engine and the on-screen-display memory.
void InitSnapshotEngine(DEVICE_EXTENSION* ext);
void InitOsdDescriptors(DEVICE_EXTENSION* ext);

// The events' work, in the DPC.
void SnapshotTick(DEVICE_EXTENSION* ext);

// The encode-done path: the stream's on-screen display after each picture
// (stream kStreamMain or kStreamSub), under the encoder lock.
void UpdateOsd(DEVICE_EXTENSION* ext, ULONG channel, ULONG stream, ULONG milliseconds);
// The encoder reset: each channel's on-screen display drawn anew.
void MarkOsdForRedraw(DEVICE_EXTENSION* ext, ULONG channel);

// Open, before the bring-up starts the chip's clocks: the counts of ticks to
// the motion results and the status poll, so that these keep one phase to
// the chip's tick (reset later, the reset raced the tick at its instant).
void ResetTickCounters(DEVICE_EXTENSION* ext);
// Open: every per-open reset of the parts that exist, then of those to come.
void ResetOpenState(DEVICE_EXTENSION* ext);

// What the control requests hand on to the live and snapshot paths. The
// first channel's periodic snapshots switched on.
void ResetJpegPorts(DEVICE_EXTENSION* ext);
// A waiting WAIT_SNAPSHOT request gets channel's record: the record into the
// request's buffer; returns the byte count.
ULONG FillSnapshotRecord(ULONG channel, IRP* irp, DEVICE_EXTENSION* ext);

}  // namespace capdrv
