// How the snapshot engine hands its results to the waiting requests: the
// parked WAIT_SNAPSHOT and CAPTURE_PICTURE requests, taken by the slot
// protocol and completed by the engine.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

// The parked request of its kind when it is the engine's to complete, else null.
IRP* TakeWaitingSnapshot(DEVICE_EXTENSION* ext);
IRP* TakeWaitingPicture(DEVICE_EXTENSION* ext);
void CompleteWaiting(DEVICE_EXTENSION* ext, IRP* irp, NTSTATUS status, ULONG bytes);

// The parked CAPTURE_PICTURE request irp is being cancelled (by the system,
// also when its handle closes): the capture is no longer wanted, so port 0
// takes snapshots again, unless a newer request parked in its place.
// Atomic operations only: the cancel routine holds the cancel spin lock.
void PictureRequestCancelled(DEVICE_EXTENSION* ext, IRP* irp);

}  // namespace capdrv
