// The picture transfers between a client's buffer and the chip's on-board
// memory: one planar 4:2:0 picture (the Y plane, then U, then V, each line
// after line) written into chip memory or read back from it through the
// memory window. A target (0-15) and a picture index (0-15) choose the chip
// pages and, with the size and bit 6 of register 0x1C, the layout:
// transfer_layout.h.
//
// A transfer checks everything before it touches anything: the record's
// values, then the client's buffer (in user memory, wholly mapped, readable
// for a write and writable for a read). It reaches the window under the
// encoder lock one line or row at a time, each through a buffer of its own,
// since the client's memory may only be touched without the lock held.
#pragma once

#include <cstddef>

#include "driver/device_extension.h"

namespace capdrv {

#pragma pack(push, 1)
// The input of READ_PICTURE and WRITE_PICTURE.
struct ZORV_PICTURE_TRANSFER {
  ULONG Index;   // 0-15
  ULONG Target;  // 0-15
  ULONG Width;   // pixels, bytes per luma line
  ULONG Height;  // lines
  ULONG Buffer;  // the client's address: W x H luma bytes, then W/2 x H/2 of U, then of V
};
#pragma pack(pop)
static_assert(sizeof(ZORV_PICTURE_TRANSFER) == 20);
static_assert(offsetof(ZORV_PICTURE_TRANSFER, Width) == 8);
static_assert(offsetof(ZORV_PICTURE_TRANSFER, Buffer) == 16);

enum class TransferDirection { kWrite, kRead };

// The record from the request's 20 bytes.
ZORV_PICTURE_TRANSFER LoadPictureTransfer(const UCHAR* bytes);

// STATUS_SUCCESS when the record names a picture some layout holds: index
// and target 0-15, width and height even and not 0, the height at most 576,
// the width at most 767 for targets 0-7 and 1024 for 8-15; for a read of
// targets 0-7 a width and height both above 352 x 288 or both within it.
// STATUS_INVALID_PARAMETER otherwise.
NTSTATUS CheckPictureTransfer(const ZORV_PICTURE_TRANSFER& t, TransferDirection direction);

// W x H x 3 / 2.
uint64_t PictureBytes(const ZORV_PICTURE_TRANSFER& t);

// The routines, on a checked record and a probed buffer. Each returns
// STATUS_SUCCESS, or the status of a fault on the client's buffer (what was
// moved before it stays).
NTSTATUS WritePictureStrips(DEVICE_EXTENSION* ext, const ZORV_PICTURE_TRANSFER& t);
NTSTATUS ReadPictureStrips(DEVICE_EXTENSION* ext, const ZORV_PICTURE_TRANSFER& t);
NTSTATUS WritePictureTiles(DEVICE_EXTENSION* ext, const ZORV_PICTURE_TRANSFER& t);
NTSTATUS ReadPictureTiles(DEVICE_EXTENSION* ext, const ZORV_PICTURE_TRANSFER& t);

// The whole transfer: checks, probe, then the routine of the target.
NTSTATUS TransferPicture(DEVICE_EXTENSION* ext, const ZORV_PICTURE_TRANSFER& t, TransferDirection direction);

// The request handlers (the dispatcher has checked the input length of 20
// and the started flag): 0 bytes whatever the result.
NTSTATUS ReadPicture(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);
NTSTATUS WritePicture(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);

}  // namespace capdrv
