// Targets 0-7: the strip forms. Each line (luma, or chroma with U and V
// interleaved) passes through a line buffer of the driver's own: a line's
// last strip carries whole words, and its padding bytes stay in that buffer.
#include <cstring>

#include "driver/transfer/client_picture.h"
#include "driver/transfer/transfer_layout.h"
#include "driver/transfer/transfer_window.h"

namespace capdrv {

namespace {

// The buffer holds three whole strips (768 bytes), so a line of up to 767 bytes, with its last
// strip rounded up to whole words, stays inside it.
constexpr ULONG kLineBytes = 3 * kTransferStripBytes;

// The count of strips a line needs, rounded up: 720 bytes take 3 and 352 take 2.
ULONG Strips(ULONG lineBytes) { return (lineBytes + kTransferStripBytes - 1) / kTransferStripBytes; }

// Words of strip s are the line's bytes left from that strip on, at most 256, rounded up to a
// word. For a 722-byte line, strip 2 has 210 bytes and 53 words, so 2 padding bytes move too.
ULONG StripWords(ULONG lineBytes, ULONG strip) {
  const ULONG bytes = lineBytes - kTransferStripBytes * strip;
  return ((bytes < kTransferStripBytes ? bytes : kTransferStripBytes) + 3) / 4;
}

using PlaceOf = WindowPlace (*)(const TransferPlan&, ULONG strip, ULONG line);

// One hold per line, so the encoder lock is held only while the driver's buffer moves and never
// across a client copy.
void WriteLine(DEVICE_EXTENSION* ext, const TransferPlan& plan, PlaceOf place, ULONG line, const UCHAR* bytes,
               ULONG lineBytes) {
  TransferWindowHold hold(ext, true);
  for (ULONG s = 0; s < Strips(lineBytes); ++s) {
    hold.WriteBytes(place(plan, s, line), bytes + kTransferStripBytes * s, StripWords(lineBytes, s));
  }
}

void ReadLine(DEVICE_EXTENSION* ext, const TransferPlan& plan, PlaceOf place, ULONG line, UCHAR* bytes,
              ULONG lineBytes) {
  TransferWindowHold hold(ext, true);
  for (ULONG s = 0; s < Strips(lineBytes); ++s) {
    hold.ReadBytes(place(plan, s, line), bytes + kTransferStripBytes * s, StripWords(lineBytes, s));
  }
}

}  // namespace

NTSTATUS WritePictureStrips(DEVICE_EXTENSION* ext, const ZORV_PICTURE_TRANSFER& t) {
  const TransferPlan plan = PlanTransfer(t, TransferDirection::kWrite, false);
  const ClientPicture client(t);
  UCHAR line[kLineBytes];
  for (ULONG y = 0; y < t.Height; ++y) {
    // The buffer is cleared for each line, so the padding bytes of the last strip go to the chip
    // as zeros.
    std::memset(line, 0, sizeof line);
    // A fault ends the transfer with its status; lines already written stay in chip memory.
    NTSTATUS status = CopyFromUser(line, client.Luma(y), t.Width);
    if (!NT_SUCCESS(status)) return status;
    WriteLine(ext, plan, LumaStripPlace, y, line, t.Width);
  }
  UCHAR u[kLineBytes / 2];
  UCHAR v[kLineBytes / 2];
  for (ULONG y = 0; y < t.Height / 2; ++y) {
    NTSTATUS status = CopyFromUser(u, client.Chroma(0, y), t.Width / 2);
    if (NT_SUCCESS(status)) status = CopyFromUser(v, client.Chroma(1, y), t.Width / 2);
    if (!NT_SUCCESS(status)) return status;
    std::memset(line, 0, sizeof line);
    // Chroma line y is interleaved as U0 V0 U1 V1. Its W/2 pairs make W bytes, so it takes as many
    // strips as a luma line.
    for (ULONG x = 0; x < t.Width / 2; ++x) {
      line[2 * x] = u[x];
      line[2 * x + 1] = v[x];
    }
    WriteLine(ext, plan, ChromaStripPlace, y, line, t.Width);
  }
  return STATUS_SUCCESS;
}

// PlanRead takes the layout from register 0x1C once, so every line of the read uses the same
// places.
NTSTATUS ReadPictureStrips(DEVICE_EXTENSION* ext, const ZORV_PICTURE_TRANSFER& t) {
  const TransferPlan plan = PlanRead(ext, t);
  const ClientPicture client(t);
  UCHAR line[kLineBytes];
  for (ULONG y = 0; y < t.Height; ++y) {
    // The line is read into the driver's buffer under the lock, then copied out without it;
    // padding bytes past Width stay in the buffer.
    ReadLine(ext, plan, LumaStripPlace, y, line, t.Width);
    NTSTATUS status = CopyToUser(client.Luma(y), line, t.Width);
    if (!NT_SUCCESS(status)) return status;
  }
  UCHAR u[kLineBytes / 2];
  UCHAR v[kLineBytes / 2];
  for (ULONG y = 0; y < t.Height / 2; ++y) {
    ReadLine(ext, plan, ChromaStripPlace, y, line, t.Width);
    for (ULONG x = 0; x < t.Width / 2; ++x) {
      u[x] = line[2 * x];
      v[x] = line[2 * x + 1];
    }
    NTSTATUS status = CopyToUser(client.Chroma(0, y), u, t.Width / 2);
    if (NT_SUCCESS(status)) status = CopyToUser(client.Chroma(1, y), v, t.Width / 2);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

}  // namespace capdrv
