// The one-shot raw picture on port 0: start the picture command, take the
// picture's geometry and start its transfer into the snapshot buffer, and
// hand it to the parked CAPTURE_PICTURE request once the transfer is done.
#include "driver/chip_access.h"
#include "driver/interrupts/interrupts.h"
#include "driver/snapshot/snapshot_engine.h"
#include "driver/snapshot/snapshot_handover.h"
#include "driver/snapshot/snapshot_registers.h"
#include "driver/time_base.h"
#include "driver/user_address.h"

namespace capdrv {

namespace {

// A capture that can never be made (no picture command for its size code)
// ends: its request fails and port 0 serves snapshots again.
void DropCapture(DEVICE_EXTENSION* ext) {
  if (IRP* irp = TakeWaitingPicture(ext)) CompleteWaiting(ext, irp, STATUS_INVALID_PARAMETER, 0);
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&ext->Capture.Request), 0);
}

}  // namespace

void PictureCaptureStep(DEVICE_EXTENSION* ext) {
  SnapshotEngine& e = ext->Jpeg;
  if (e.Picture != kPictureStart && ++e.PictureTicks >= kStuckTicks) {
    e.Picture = kPictureStart;
    e.PictureTicks = 0;
    e.Port[0].CommandPending = FALSE;
    return;
  }
  const ULONG c = ext->Capture.Channel % kSnapshotChannels;
  switch (e.Picture) {
    case kPictureStart:
      if (!PictureCommand(ext->Capture.SizeCode, c)) {
        DropCapture(ext);
        return;
      }
      if (StartPictureCommand(c, 0, ext) == 0) {
        e.Picture = kPictureGeometry;
        e.PictureTicks = 0;
      }
      return;
    case kPictureGeometry:
      if (ReadPictureGeometry(c, 0, ext) == 0) e.Picture = kPictureWait;
      return;
    case kPictureWait:
      PictureDone(ext);
      return;
    default:
      return;
  }
}

LONG StartPictureCommand(ULONG c, ULONG p, DEVICE_EXTENSION* ext) {
  return IssuePortCommand(c, p, PictureCommand(ext->Capture.SizeCode, c), ext);
}

LONG ReadPictureGeometry(ULONG c, ULONG p, DEVICE_EXTENSION* ext) {
  PUCHAR r = ext->Registers;
  const ULONG b = ext->Jpeg.Port[p].BufferIndex;
  const ULONG status = ReadRegister(r, kRegJpegStatus[p]);
  if (!((status >> b) & 1)) return -1;
  ZORV_PICTURE_RECORD& capture = ext->Capture;
  const ULONG sizeClass = (status >> (8 + 2 * b)) & 3;
  capture.Tag = (status >> (16 + 4 * b)) & 0xF;
  ULONG width, height;
  if (SizeClassGeometry(sizeClass, ext->VideoInput[c].Standard, &width, &height)) {
    capture.Size = width | height << 16;
    capture.LumaBytes = width * height;
  }
  WriteRegister(r, kRegPictureTransfer, ((b + 4 * p + 256 * sizeClass) * 256) + 1);
  return 0;
}

ULONG PictureDone(DEVICE_EXTENSION* ext) {
  PUCHAR r = ext->Registers;
  if (!(ReadRegister(r, kRegInterruptStatus) & kPictureDoneBit)) return 0;
  WriteRegister(r, kRegInterruptStatus, kPictureDoneBit);
  ZORV_PICTURE_RECORD& capture = ext->Capture;
  capture.Milliseconds = GetMilliseconds();
  capture.UserAddress = UserAddressOf(InterlockedCompareExchangePointer(&ext->SnapshotBufferUser, nullptr, nullptr));
  if (IRP* irp = TakeWaitingPicture(ext)) {
    const ULONG bytes = FillPictureRecord(irp, ext);
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&capture.Request), 0);
    ext->Jpeg.PictureHeld = TRUE;
    CompleteWaiting(ext, irp, STATUS_SUCCESS, bytes);
  }
  // Without a waiting request the capture stays requested and takes another picture.
  JpegPort& port = ext->Jpeg.Port[0];
  port.BufferIndex = (port.BufferIndex + 1) % kJpegPortBuffers;
  ext->Jpeg.Picture = kPictureStart;
  return 1;
}

}  // namespace capdrv
