// The snapshot engine's state: the two JPEG ports, the one-shot picture
// capture, the round-robin position and sequence counter, and each channel's
// snapshot record. Changed only under the tick lock (tick_lock.h).
#pragma once

#include "platform/kernel/kernel.h"

namespace capdrv {

using namespace kernel;

constexpr int kSnapshotChannels = 16;
constexpr int kJpegPorts = 2;
constexpr ULONG kJpegPortBuffers = 4;

#pragma pack(push, 1)

// What WAIT_SNAPSHOT hands out for a channel.
struct ZORV_SNAPSHOT_RECORD {
  ULONG Word0;
  ULONG Word1;
  ULONG Size;          // width (bits 0-15), height (bits 16-31)
  ULONG Sequence;      // common to all channels, 1 for the first after the engine start
  ULONG Milliseconds;  // when the data fetch started
  ULONG Word5;
  ULONG Length;       // the JPEG's bytes: the header and the data appended
  ULONG UserAddress;  // of the channel's JPEG buffer
  ULONG Tag;          // the picture's 4-bit tag from the port status
};
static_assert(sizeof(ZORV_SNAPSHOT_RECORD) == 36);
static_assert(offsetof(ZORV_SNAPSHOT_RECORD, Length) == 24);
static_assert(offsetof(ZORV_SNAPSHOT_RECORD, Tag) == 32);

#pragma pack(pop)

enum JpegPortState : ULONG { kPortIdle = 0, kPortFetch = 1, kPortStart = 2, kPortPrepare = 4 };
enum PictureState : ULONG { kPictureStart = 0, kPictureGeometry = 1, kPictureWait = 2 };

struct JpegPort {
  ULONG State;  // JpegPortState
  ULONG Channel;
  ULONG BufferIndex;  // the chip buffer (0-3) it uses next
  ULONG Retries;
  BOOLEAN CommandPending;
  ULONG TicksBusy;  // ticks since it left idle
  BOOLEAN ByDma;    // how the compression it started delivers its data
};

struct SnapshotEngine {
  JpegPort Port[kJpegPorts];
  ULONG Picture;  // PictureState
  ULONG PictureTicks;  // ticks since the capture left its start state
  // A delivered picture is the client's until it asks for the next: port 0's
  // JPEG DMA areas overlap it in the snapshot buffer, so port 0 fetches
  // through the window meanwhile.
  BOOLEAN PictureHeld;
  ULONG RoundRobin;    // the last channel served, shared by both ports
  ULONG Sequence;
  UCHAR* WritePosition;  // in the JPEG buffer being filled
  ZORV_SNAPSHOT_RECORD Record[kSnapshotChannels];
};

}  // namespace capdrv
