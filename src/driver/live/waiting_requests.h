// The parked WAIT_LIVE, WAIT_STATUS_EVENT and WAIT_MOTION requests as the
// deferred paths complete them.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

enum class WaitingKind { kLive, kStatus, kMotion };

// The request, when it is the caller's to complete; null when none waits or
// its cancel routine completes it.
IRP* TakeWaitingRequest(DEVICE_EXTENSION* ext, WaitingKind kind);
// Completes it with success and its record of bytes; outside the caller's locks.
void CompleteWaitingRequest(DEVICE_EXTENSION* ext, IRP* irp, ULONG bytes);

}  // namespace capdrv
