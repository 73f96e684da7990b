/*
 * Handles READ_PICTURE and WRITE_PICTURE. The request's 20 bytes become a record and the record is
 * checked. The client's buffer is then probed for W x H x 3 / 2 bytes in the transfer's direction,
 * and the target picks the strip routine (0-7) or the tile routine (8-15).
 */
#include "driver/transfer/picture_transfer.h"
#include "zorv_le.h"

namespace capdrv {

namespace {

constexpr ULONG kLastValue = 15;
constexpr ULONG kTileTargets = 8;
// Widths must be even, so 766 is the widest strip picture that passes.
constexpr ULONG kMostStripWidth = 767;  // three strips of 256
constexpr ULONG kMostTileWidth = 1024;  // a 4096-byte row of words
constexpr ULONG kMostHeight = 576;
constexpr ULONG kSmallWidth = 352;
constexpr ULONG kSmallHeight = 288;

bool EvenAndNotZero(ULONG v) { return v != 0 && (v & 1) == 0; }

void* ClientAddress(const ZORV_PICTURE_TRANSFER& t) { return reinterpret_cast<void*>(uintptr_t{t.Buffer}); }

}  // namespace

// Each field is read as little-endian from its packed offset, so the input bytes need no
// alignment.
ZORV_PICTURE_TRANSFER LoadPictureTransfer(const UCHAR* bytes) {
  return {zorv::LoadLE32(bytes + offsetof(ZORV_PICTURE_TRANSFER, Index)),
          zorv::LoadLE32(bytes + offsetof(ZORV_PICTURE_TRANSFER, Target)),
          zorv::LoadLE32(bytes + offsetof(ZORV_PICTURE_TRANSFER, Width)),
          zorv::LoadLE32(bytes + offsetof(ZORV_PICTURE_TRANSFER, Height)),
          zorv::LoadLE32(bytes + offsetof(ZORV_PICTURE_TRANSFER, Buffer))};
}

// 720 x 576 gives 622080 bytes; the product is taken in 64 bits.
uint64_t PictureBytes(const ZORV_PICTURE_TRANSFER& t) { return uint64_t{t.Width} * t.Height * 3 / 2; }

NTSTATUS CheckPictureTransfer(const ZORV_PICTURE_TRANSFER& t, TransferDirection direction) {
  if (t.Index > kLastValue || t.Target > kLastValue) return STATUS_INVALID_PARAMETER;
  if (!EvenAndNotZero(t.Width) || !EvenAndNotZero(t.Height) || t.Height > kMostHeight) {
    return STATUS_INVALID_PARAMETER;
  }
  const bool tiles = t.Target >= kTileTargets;
  // Width 800 is rejected for target 3 and accepted for target 10.
  if (t.Width > (tiles ? kMostTileWidth : kMostStripWidth)) return STATUS_INVALID_PARAMETER;
  // The strip reads have a layout for pictures wider and taller than
  // 352 x 288, and for those within it; none for the others.
  if (!tiles && direction == TransferDirection::kRead && (t.Width > kSmallWidth) != (t.Height > kSmallHeight)) {
    return STATUS_INVALID_PARAMETER;
  }
  // For a strip read, 720 x 576 and 352 x 288 pass, while 720 x 288 is rejected.
  return STATUS_SUCCESS;
}

// The check runs first because the probe's length comes from the record's width and height.
NTSTATUS TransferPicture(DEVICE_EXTENSION* ext, const ZORV_PICTURE_TRANSFER& t, TransferDirection direction) {
  NTSTATUS status = CheckPictureTransfer(t, direction);
  if (!NT_SUCCESS(status)) return status;
  const uint64_t bytes = PictureBytes(t);
  status = direction == TransferDirection::kWrite ? ProbeForRead(ClientAddress(t), bytes, 1)
                                                  : ProbeForWrite(ClientAddress(t), bytes, 1);
  if (!NT_SUCCESS(status)) return status;
  const bool tiles = t.Target >= kTileTargets;
  if (direction == TransferDirection::kWrite) return tiles ? WritePictureTiles(ext, t) : WritePictureStrips(ext, t);
  return tiles ? ReadPictureTiles(ext, t) : ReadPictureStrips(ext, t);
}

// Information is set to 0 before anything else, so it holds on every return, a failure included.
NTSTATUS ReadPicture(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  *information = 0;
  const auto* in = static_cast<const UCHAR*>(irp->AssociatedIrp.SystemBuffer);
  return TransferPicture(ext, LoadPictureTransfer(in), TransferDirection::kRead);
}

NTSTATUS WritePicture(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  *information = 0;
  const auto* in = static_cast<const UCHAR*>(irp->AssociatedIrp.SystemBuffer);
  return TransferPicture(ext, LoadPictureTransfer(in), TransferDirection::kWrite);
}

}  // namespace capdrv
