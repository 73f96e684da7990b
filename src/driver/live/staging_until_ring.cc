// What the live paths take from the stream ring and the parked-request slots
// until those are in place.
#include "driver/live/live_paths.h"
#include "driver/live/waiting_requests.h"

namespace capdrv {

IRP* TakeWaitingRequest(DEVICE_EXTENSION*, WaitingKind) { return nullptr; }
void CompleteWaitingRequest(DEVICE_EXTENSION*, IRP*, ULONG) {}
void CountStatusEvents(DEVICE_EXTENSION*, const ZORV_STATUS_EVENT_RECORD&) {}
void UpdateChannelDataMasks(DEVICE_EXTENSION*, ULONG) {}

}  // namespace capdrv
