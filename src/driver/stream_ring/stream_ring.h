// The stream ring: every unit the encoder produces (parameter sets, slices,
// motion-vector maps, and the in-stream audio of the live path) reaches user
// mode through it. The writers reserve space in the 4 MiB data area, copy
// the unit, fill its index record and hand the oldest unread record to a
// waiting WAIT_STREAM request. A unit that does not fit is dropped whole and
// counted, and the overflow flag stops the encoder until the reader catches
// up; the first fetch that finds room again ends it and restarts every
// channel with fresh parameter sets and an IDR picture.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

// Reserves size bytes: the unit starts at *start (a position) and at the
// returned offset in the data area, or -1 when the reservation does not
// stand. Caller holds the stream-ring lock.
LONG StreamRingAllocate(ULONG* start, ULONG size, DEVICE_EXTENSION* ext);

// Copies the record of slot into the request's buffer (100 bytes), moves the
// read position to its unit and ends an overflow when there is room again.
// The caller holds the lock and counts the record as read.
void StreamRingFetch(ULONG slot, IRP* irp, DEVICE_EXTENSION* ext);

// A parameter set (header only) or a slice (the joined header words, then the
// encoder's output from its second word on). Returns the unit's length in the
// ring, 0 when it was dropped. Takes the stream-ring lock; from the encoder
// scheduler it runs inside the encoder lock (it reads the frame's chip data
// through the memory window, before it takes the stream-ring lock).
ULONG StreamRingWriteFrame(ULONG channel, ULONG headerLength, const UCHAR* header, ULONG payloadLength,
                           const UCHAR* payload, ULONG kind, ULONG stream, ULONG milliseconds,
                           DEVICE_EXTENSION* ext);

// The motion-vector map of the picture just encoded: 4 bytes a macroblock
// from area. Takes the stream-ring lock.
void StreamRingWriteMotionVectors(ULONG channel, const UCHAR* area, ULONG milliseconds,
                                  DEVICE_EXTENSION* ext);

// The last step of every writer: with records unread, the waiting request (if
// it is the writer's to complete) gets the oldest. Caller holds the lock.
void HandOverToWaitingReader(DEVICE_EXTENSION* ext);

// START: an empty ring (positions, counts and the overflow flag).
void StreamRingReset(DEVICE_EXTENSION* ext);

// WAIT_STREAM, after the dispatcher's length and started checks: the oldest
// unread record at once, or the request parks.
NTSTATUS WaitStream(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);

// Statistics of one stream of a channel, for slices: a window of at least
// 10 s, then its bit rate and frame rate (x 256).
void CountSliceInStatistics(ZORV_CHANNEL_STATS* stats, ULONG stream, ULONG length, ULONG milliseconds);

// The chip's 64 bytes of the frame just encoded on channel, for the record:
// each 32-byte half whose transfer completes is read into its half of out.
// Returns the halves read (bit 0 the first, bit 1 the second).
ULONG ReadFrameChipData(DEVICE_EXTENSION* ext, ULONG channel, ULONG out[16]);
// Each half read replaces its half of the record; the others keep theirs.
void KeepChipDataHalves(const ULONG read[16], ULONG halves, ULONG record[16]);

}  // namespace capdrv
