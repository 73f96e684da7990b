// The two JPEG ports: start a channel's command, wait for the chip's picture,
// write the header and start the compression, fetch the data, hand the
// snapshot out, and pick the next due channel.
#include <cstring>

#include "driver/chip_access.h"
#include "driver/control/wait_requests.h"
#include "driver/snapshot/jpeg_header.h"
#include "driver/snapshot/snapshot_engine.h"
#include "driver/snapshot/snapshot_registers.h"
#include "driver/time_base.h"

namespace capdrv {

namespace {

constexpr ULONG kJpegRoom = kJpegBufferBytes - kJpegHeaderBytes;  // 204,177

LONG Bit(ULONG channel) { return static_cast<LONG>(1u << channel); }

ULONG CaptureRequested(DEVICE_EXTENSION* ext) {
  return static_cast<ULONG>(InterlockedRead(reinterpret_cast<volatile LONG*>(&ext->Capture.Request)));
}

void SetGeometry(ULONG status, ULONG b, ULONG standard, ULONG* size) {
  ULONG width, height;
  if (SizeClassGeometry((status >> (8 + 2 * b)) & 3, standard, &width, &height)) *size = width | height << 16;
}

// The fetch is over, with or without the data: the chip's buffer is free again.
void ReleaseChipBuffer(JpegPort& port, ULONG k, PUCHAR r) {
  WriteRegister(r, kRegJpegDataReady, 1u << k);
  port.BufferIndex = (port.BufferIndex + 1) % kJpegPortBuffers;
  port.State = kPortIdle;
}

// One block of buffer k's data through the window's transfer block, the page
// register left as it was; false when the transfer did not complete.
bool FetchBlock(DEVICE_EXTENSION* ext, ULONG page, ULONG chipAddress, UCHAR* out, ULONG bytes) {
  UCHAR block[kJpegBlock];
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderLock, &old);
  const ULONG saved = ReadRegister(ext->Registers, kRegPage);
  const bool done =
      WindowTransferRead(ext->MemoryWindow, ext->Registers, page, chipAddress, block, (bytes + 3) & ~3u);
  if (done) std::memcpy(out, block, bytes);
  WriteRegister(ext->Registers, kRegPage, saved);
  KeReleaseSpinLock(&ext->EncoderLock, old);
  return done;
}

// The chip buffer k of port p that has data, and the data's length cut to
// the JPEG buffer's room.
struct JpegData {
  ULONG k;
  ULONG length;
};

// False while buffer k has no data yet; else the fetch's time in the record.
bool BeginFetch(ULONG c, ULONG p, DEVICE_EXTENSION* ext, JpegData* data) {
  PUCHAR r = ext->Registers;
  const ULONG k = ext->Jpeg.Port[p].BufferIndex + 4 * p;
  if (!((ReadRegister(r, kRegJpegDataReady) >> k) & 1)) return false;
  const ULONG length = ReadRegister(r, kRegJpegLength + 4 * k);
  ReadRegister(r, kRegJpegPreFetch + 4 * (k / 2));
  ext->Jpeg.Record[c].Milliseconds = GetMilliseconds();
  *data = {k, length < kJpegRoom ? length : kJpegRoom};
  return true;
}

// The data is in the JPEG buffer: the snapshot is whole.
void EndFetch(ULONG c, ULONG p, const JpegData& data, DEVICE_EXTENSION* ext) {
  ZORV_SNAPSHOT_RECORD& record = ext->Jpeg.Record[c];
  record.Sequence = ++ext->Jpeg.Sequence;
  record.Length += data.length;
  ext->Jpeg.WritePosition += data.length;
  ReleaseChipBuffer(ext->Jpeg.Port[p], data.k, ext->Registers);
}

void StartStep(ULONG p, DEVICE_EXTENSION* ext) {
  JpegPort& port = ext->Jpeg.Port[p];
  const ZORV_SNAPSHOT_CONFIG& config = ext->SnapshotConfig[port.Channel];
  if (!SnapshotCommand(config.SizeCode, port.Channel, config.CommandBit)) {
    port.State = kPortIdle;  // nothing to start for this size code
    return;
  }
  if (StartJpegPort(port.Channel, p, ext) == 0) port.State = kPortPrepare;
}

void IdleStep(ULONG p, DEVICE_EXTENSION* ext) {
  SnapshotSchedule& s = ext->Snapshots;
  const LONG periodic = InterlockedRead(&s.PeriodicMask);
  if (!periodic) return;
  if (p == 0 && CaptureRequested(ext)) return;
  const LONG due = InterlockedRead(&s.DueMask);
  for (ULONG i = 1; i <= kSnapshotChannels; ++i) {
    const ULONG c = (ext->Jpeg.RoundRobin + i) % kSnapshotChannels;
    if (!(periodic & due & Bit(c))) continue;
    JpegPort& port = ext->Jpeg.Port[p];
    port.Channel = c;
    ext->Jpeg.RoundRobin = c;
    InterlockedAnd(&s.DueMask, ~Bit(c));
    port.State = kPortStart;
    port.TicksBusy = 0;
    StartStep(p, ext);
    return;
  }
}

void PortStep(ULONG p, DEVICE_EXTENSION* ext) {
  JpegPort& port = ext->Jpeg.Port[p];
  if (port.State != kPortIdle && ++port.TicksBusy >= kStuckTicks) {
    // A compression it started and never fetched: its chip buffer is freed as
    // a fetch frees it, or this port's next command, finding the buffer still
    // full, would hand that picture out as its own channel's.
    if (port.State == kPortFetch) ReleaseChipBuffer(port, port.BufferIndex + 4 * p, ext->Registers);
    port = JpegPort{kPortIdle, port.Channel, port.BufferIndex, 0, FALSE, 0, FALSE};
    return;
  }
  switch (port.State) {
    case kPortPrepare:
      if (ext->Jpeg.Port[1 - p].State == kPortFetch) return;
      if (PrepareJpegTransfer(port.Channel, p, ext) == 0) {
        port.State = kPortFetch;
        return;
      }
      if (++port.Retries < kPrepareRetries) return;
      port.Retries = 0;
      port.State = kPortStart;
      StartStep(p, ext);
      return;
    case kPortFetch: {
      const ULONG c = port.Channel;
      const ULONG fetched = port.ByDma ? FetchJpegDma(c, p, ext) : FetchJpegWindow(c, p, ext);
      if (!fetched) return;
      HandOverSnapshot(ext, c);  // to a parked WAIT_SNAPSHOT, or marked ready
      IdleStep(p, ext);
      return;
    }
    case kPortStart:
      StartStep(p, ext);
      return;
    case kPortIdle:
      IdleStep(p, ext);
      return;
    default:
      return;
  }
}

}  // namespace

void JpegPort0Step(DEVICE_EXTENSION* ext) { PortStep(0, ext); }
void JpegPort1Step(DEVICE_EXTENSION* ext) { PortStep(1, ext); }

LONG StartJpegPort(ULONG c, ULONG p, DEVICE_EXTENSION* ext) {
  const ZORV_SNAPSHOT_CONFIG& config = ext->SnapshotConfig[c];
  return IssuePortCommand(c, p, SnapshotCommand(config.SizeCode, c, config.CommandBit), ext);
}

LONG IssuePortCommand(ULONG c, ULONG p, ULONG command, DEVICE_EXTENSION* ext) {
  PUCHAR r = ext->Registers;
  JpegPort& port = ext->Jpeg.Port[p];
  WriteRegister(r, kRegJpegStandard, ext->VideoInput[c].Standard == kStandard525 ? 1 : 0);
  if (!port.CommandPending) {
    if (ReadRegister(r, kRegJpegCommand[p]) & kCommandStart) return -1;  // busy
    WriteRegister(r, kRegJpegCommand[p], command);
    WriteRegister(r, kRegJpegCommandWritten[p], 1);
    port.CommandPending = TRUE;
  }
  if (ReadRegister(r, kRegJpegCommand[p]) & kCommandStart) return -1;  // not taken yet
  port.CommandPending = FALSE;
  return 0;
}

LONG PrepareJpegTransfer(ULONG c, ULONG p, DEVICE_EXTENSION* ext) {
  PUCHAR r = ext->Registers;
  const ULONG status = ReadRegister(r, kRegJpegStatus[p]);
  const ULONG b = ext->Jpeg.Port[p].BufferIndex;
  if (!((status >> b) & 1)) return -1;
  ZORV_SNAPSHOT_RECORD& record = ext->Jpeg.Record[c];
  // The buffer is rewritten from here on: the snapshot it held is no longer whole.
  InterlockedAnd(&ext->Snapshots.ReadyMask, ~Bit(c));
  record.Tag = (status >> (16 + 4 * b)) & 0xF;
  SetGeometry(status, b, ext->VideoInput[c].Standard, &record.Size);
  WriteJpegHeader(c, ext);
  WriteRegister(r, kRegJpegQuality, ext->SnapshotConfig[c].QualityScale);
  // The chip has one fetch mode for all channels: this channel's, for this
  // compression, kept until its fetch so that the fetch looks where the data
  // goes even when the channel's setting changes meanwhile.
  JpegPort& port = ext->Jpeg.Port[p];
  port.ByDma = ext->SnapshotConfig[c].FetchMode != 0 && !(p == 0 && ext->Jpeg.PictureHeld);
  WriteRegister(r, kRegJpegFetchMode, port.ByDma ? 1 : 0);
  WriteRegister(r, kRegJpegTransferStart, 2 * (b + 4 * p) + 1);
  return 0;
}

void WriteJpegHeader(ULONG c, DEVICE_EXTENSION* ext) {
  ZORV_SNAPSHOT_RECORD& record = ext->Jpeg.Record[c];
  BuildJpegHeader(ext->JpegBuffer[c], record.Size & 0xFFFF, record.Size >> 16, ext->SnapshotConfig[c].QualityScale);
  ext->Jpeg.WritePosition = ext->JpegBuffer[c] + kJpegHeaderBytes;
  record.Length = kJpegHeaderBytes;
}

ULONG FetchJpegWindow(ULONG c, ULONG p, DEVICE_EXTENSION* ext) {
  JpegData data;
  if (!BeginFetch(c, p, ext, &data)) return 0;
  const ULONG page = JpegPage(data.k);
  UCHAR* out = ext->Jpeg.WritePosition;
  ULONG source = kJpegSourceOffset;
  for (ULONG left = data.length; left > 0;) {
    const ULONG bytes = left < kJpegBlock ? left : kJpegBlock;
    if (!FetchBlock(ext, page, page * 0x80000 + source, out, bytes)) {
      // The data is incomplete: this snapshot is not handed out.
      ReleaseChipBuffer(ext->Jpeg.Port[p], data.k, ext->Registers);
      return 0;
    }
    out += bytes;
    source += bytes;
    left -= bytes;
  }
  EndFetch(c, p, data, ext);
  return 1;
}

ULONG FetchJpegDma(ULONG c, ULONG p, DEVICE_EXTENSION* ext) {
  JpegData data;
  if (!BeginFetch(c, p, ext, &data)) return 0;
  std::memcpy(ext->Jpeg.WritePosition, ext->SnapshotBuffer + kJpegDmaAreaOffset + kJpegBufferBytes * data.k,
              data.length);
  EndFetch(c, p, data, ext);
  return 1;
}

}  // namespace capdrv
