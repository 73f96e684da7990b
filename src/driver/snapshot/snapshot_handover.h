// How the picture capture hands its picture to the parked CAPTURE_PICTURE
// request, taken by the slot protocol and completed by the engine (snapshots
// go through HandOverSnapshot, control/wait_requests.h).
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

// The parked request when it is the engine's to complete, else null.
IRP* TakeWaitingPicture(DEVICE_EXTENSION* ext);
void CompleteWaiting(DEVICE_EXTENSION* ext, IRP* irp, NTSTATUS status, ULONG bytes);

// The parked CAPTURE_PICTURE request irp is being cancelled (by the system,
// also when its handle closes): the capture is no longer wanted, so port 0
// takes snapshots again, unless a newer request parked in its place.
// Atomic operations only: the cancel routine holds the cancel spin lock.
void PictureRequestCancelled(DEVICE_EXTENSION* ext, IRP* irp);

}  // namespace capdrv
