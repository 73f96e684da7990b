// The snapshot engine: periodic JPEG snapshots through the chip's two JPEG
// ports and the one-shot raw picture capture on port 0, run from the
// periodic tick as three small state machines (each bounded: a port or the
// capture that makes no progress for kStuckTicks ticks goes back to its
// start). Everything here runs with the tick lock held; the requests that
// read the records take it too.
#pragma once

#include "driver/device_extension.h"
#include "driver/tick_lock.h"

namespace capdrv {

constexpr ULONG kStuckTicks = 20;
constexpr ULONG kPrepareRetries = 5;

// Open: no channel takes periodic snapshots and no record or capture is left
// from an earlier opener. Start: the round-robin position back at channel 0.
void ResetSnapshotOpenState(DEVICE_EXTENSION* ext);
void ResetSnapshotStartState(DEVICE_EXTENSION* ext);
// Open and the first channel's periodic snapshots switched on; the caller
// holds the tick lock.
void InitSnapshotEngine(DEVICE_EXTENSION* ext);
void ResetJpegPorts(DEVICE_EXTENSION* ext);
// Every periodic tick, which holds the tick lock.
void SnapshotTick(DEVICE_EXTENSION* ext);
// A channel's period in periodic ticks for its snapshot rate (0 read as 1).
ULONG SnapshotPeriod(ULONG rate);

void JpegPort0Step(DEVICE_EXTENSION* ext);
void JpegPort1Step(DEVICE_EXTENSION* ext);
void PictureCaptureStep(DEVICE_EXTENSION* ext);

// The steps' parts: 0 done or -1 not (yet); the fetches 1 when they took data.
void WriteJpegHeader(ULONG channel, DEVICE_EXTENSION* ext);
LONG StartJpegPort(ULONG channel, ULONG port, DEVICE_EXTENSION* ext);
LONG StartPictureCommand(ULONG channel, ULONG port, DEVICE_EXTENSION* ext);
LONG PrepareJpegTransfer(ULONG channel, ULONG port, DEVICE_EXTENSION* ext);
LONG ReadPictureGeometry(ULONG channel, ULONG port, DEVICE_EXTENSION* ext);
ULONG FetchJpegWindow(ULONG channel, ULONG port, DEVICE_EXTENSION* ext);
ULONG FetchJpegDma(ULONG channel, ULONG port, DEVICE_EXTENSION* ext);
ULONG PictureDone(DEVICE_EXTENSION* ext);
// Writes command to port p for channel c unless the port is busy or a command
// is pending; 0 once the chip has taken it.
LONG IssuePortCommand(ULONG c, ULONG p, ULONG command, DEVICE_EXTENSION* ext);

// A request's buffer gets the channel's snapshot record (36 bytes) or the
// picture record (56 bytes); returns the byte count. The tick lock held.
ULONG FillSnapshotRecord(ULONG channel, IRP* irp, DEVICE_EXTENSION* ext);
ULONG FillPictureRecord(IRP* irp, DEVICE_EXTENSION* ext);

}  // namespace capdrv
