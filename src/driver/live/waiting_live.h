// The parked WAIT_LIVE request as the live paths complete it.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

// The request, when it is the caller's to complete (its record copied in
// already); null when none waits or its cancel routine completes it.
IRP* TakeWaitingLiveRequest(DEVICE_EXTENSION* ext);
// Completes it with success and its record; outside the caller's locks.
void CompleteWaitingLiveRequest(DEVICE_EXTENSION* ext, IRP* irp);

}  // namespace capdrv
