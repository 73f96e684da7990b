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

}  // namespace capdrv
