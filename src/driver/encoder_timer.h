// The 10 ms encoder timer: a one-shot notification timer that its own DPC
// re-arms. Stopping it sets a flag under the timer's lock and cancels it, so a
// DPC that is running cannot arm it again; StopEncoderTimer then waits for
// queued and running DPCs, so nothing of the timer runs after it returns.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

// Create: (re)initialises the timer and its DPC, stopped timer first.
void InitEncoderTimer(DEVICE_EXTENSION* ext);
// Arms the timer to expire 10 ms from now unless it has been stopped; from
// then on its DPC re-arms it after each poll.
void ArmEncoderTimer(DEVICE_EXTENSION* ext);
// No stream is left on: the timer is cancelled and its DPC, if it runs now,
// does not arm it again. A later ArmEncoderTimer starts it again.
void CancelEncoderTimer(DEVICE_EXTENSION* ext);
// Passive level only.
void StopEncoderTimer(DEVICE_EXTENSION* ext);

void EncoderTimerDpc(KDPC* dpc, void* deviceObject, void*, void*);

}  // namespace capdrv
