// The requests that wait for data, and the producers' side of their hand-
// over. A producer that has just made data ready hands it to the request
// parked for its kind, or leaves it marked for the next request; a request
// takes what is ready or parks. Kinds guarded by a lock (events, motion
// results, status events) look and park under that lock, which the producer
// holds while it looks for a parked request; kinds marked in atomic masks
// (live records, snapshots) look again after parking and take the request
// back when data came in between.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

// Channel's snapshot is ready (its record written): true when a parked
// request took it. (The live records' hand-over: live/live_paths.h.)
bool HandOverSnapshot(DEVICE_EXTENSION* ext, ULONG channel);
// Entries were added to the motion ring: the oldest unread to a parked request.
void HandOverMotion(DEVICE_EXTENSION* ext);
// A new status-event record: to a parked request, or kept and marked new.
void HandOverStatusEvent(DEVICE_EXTENSION* ext, const ZORV_STATUS_EVENT_RECORD& record);

// For tests: runs in a waiting request of a masked kind after it found nothing
// ready and before it parks, and in CAPTURE_PICTURE after it stored its
// request and before it parks, under the tick lock (slot is its ParkedSlot).
void SetWaitParkHook(void (*hook)(DEVICE_EXTENSION* ext, int slot));

}  // namespace capdrv
