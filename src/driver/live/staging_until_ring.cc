// What the live paths take from the stream ring and the parked-request slots
// until those are in place.
#include "driver/live/live_paths.h"
#include "driver/live/waiting_live.h"

namespace capdrv {

IRP* TakeWaitingLiveRequest(DEVICE_EXTENSION*) { return nullptr; }
void CompleteWaitingLiveRequest(DEVICE_EXTENSION*, IRP*) {}
void UpdateChannelDataMasks(DEVICE_EXTENSION*, ULONG) {}

}  // namespace capdrv
