// Targets 8-15: the tile forms. Each row of four lines passes through a
// buffer of the driver's own holding the client's four lines.
#include "driver/transfer/client_picture.h"
#include "driver/transfer/transfer_layout.h"
#include "driver/transfer/transfer_window.h"

namespace capdrv {

namespace {

constexpr ULONG kRowBytes = kTransferTileRowBytes;  // four lines of at most 1024 bytes
constexpr ULONG kLines = kTransferLinesPerTile;

// Column x of four lines of `stride` bytes: the first line in the top byte.
ULONG Pack(const UCHAR* lines, ULONG stride, ULONG x) {
  return ULONG{lines[x]} << 24 | ULONG{lines[stride + x]} << 16 | ULONG{lines[2 * stride + x]} << 8 |
         lines[3 * stride + x];
}

void Unpack(ULONG word, UCHAR* lines, ULONG stride, ULONG x) {
  for (ULONG k = 0; k < kLines; ++k) lines[k * stride + x] = static_cast<UCHAR>(word >> (24 - 8 * k));
}

// The four luma lines of group g, or the four U then the four V lines of
// chroma group g, between the client and buf (first line first).
NTSTATUS LumaGroup(const ClientPicture& client, ULONG g, UCHAR* buf, bool toClient) {
  for (ULONG k = 0; k < kLines; ++k) {
    UCHAR* user = client.Luma(kLines * g + k);
    NTSTATUS status = toClient ? CopyToUser(user, buf + k * client.width, client.width)
                               : CopyFromUser(buf + k * client.width, user, client.width);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

NTSTATUS ChromaGroup(const ClientPicture& client, ULONG g, UCHAR* buf, bool toClient) {
  const ULONG half = client.width / 2;
  for (ULONG plane = 0; plane < 2; ++plane) {
    for (ULONG k = 0; k < kLines; ++k) {
      UCHAR* user = client.Chroma(plane, kLines * g + k);
      UCHAR* mine = buf + (plane * kLines + k) * half;
      NTSTATUS status = toClient ? CopyToUser(user, mine, half) : CopyFromUser(mine, user, half);
      if (!NT_SUCCESS(status)) return status;
    }
  }
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS WritePictureTiles(DEVICE_EXTENSION* ext, const ZORV_PICTURE_TRANSFER& t) {
  const TransferPlan plan = PlanTransfer(t, TransferDirection::kWrite, false);
  const ClientPicture client(t);
  const ULONG half = t.Width / 2;
  UCHAR buf[kRowBytes];
  for (ULONG g = 0; g < t.Height / kLines; ++g) {
    NTSTATUS status = LumaGroup(client, g, buf, false);
    if (!NT_SUCCESS(status)) return status;
    TransferWindowHold hold(ext, false);  // the tile write leaves register 0x4 alone
    const WindowPlace row = LumaRowPlace(plan, g);
    for (ULONG x = 0; x < t.Width; ++x) hold.WriteWord({row.page, row.offset + 4 * x}, Pack(buf, t.Width, x));
  }
  for (ULONG g = 0; g < t.Height / (2 * kLines); ++g) {
    NTSTATUS status = ChromaGroup(client, g, buf, false);
    if (!NT_SUCCESS(status)) return status;
    TransferWindowHold hold(ext, false);
    const WindowPlace row = ChromaRowPlace(plan, g);
    for (ULONG x = 0; x < half; ++x) {
      hold.WriteWord({row.page, row.offset + 8 * x}, Pack(buf, half, x));
      hold.WriteWord({row.page, row.offset + 8 * x + 4}, Pack(buf + kLines * half, half, x));
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS ReadPictureTiles(DEVICE_EXTENSION* ext, const ZORV_PICTURE_TRANSFER& t) {
  const TransferPlan plan = PlanRead(ext, t);
  const ClientPicture client(t);
  const ULONG half = t.Width / 2;
  UCHAR buf[kRowBytes];
  for (ULONG g = 0; g < t.Height / kLines; ++g) {
    {
      TransferWindowHold hold(ext, true);
      const WindowPlace row = LumaRowPlace(plan, g);
      for (ULONG x = 0; x < t.Width; ++x) Unpack(hold.ReadWord({row.page, row.offset + 4 * x}), buf, t.Width, x);
    }
    NTSTATUS status = LumaGroup(client, g, buf, true);
    if (!NT_SUCCESS(status)) return status;
  }
  for (ULONG g = 0; g < t.Height / (2 * kLines); ++g) {
    {
      TransferWindowHold hold(ext, true);
      const WindowPlace row = ChromaRowPlace(plan, g);
      for (ULONG x = 0; x < half; ++x) {
        Unpack(hold.ReadWord({row.page, row.offset + 8 * x}), buf, half, x);
        Unpack(hold.ReadWord({row.page, row.offset + 8 * x + 4}), buf + kLines * half, half, x);
      }
    }
    NTSTATUS status = ChromaGroup(client, g, buf, true);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

}  // namespace capdrv
