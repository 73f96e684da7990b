#include "driver/snapshot/snapshot_handover.h"

#include "driver/requests.h"

namespace capdrv {

// No request parks yet: every finished snapshot waits in the ready mask.
IRP* TakeWaitingSnapshot(DEVICE_EXTENSION*) { return nullptr; }
IRP* TakeWaitingPicture(DEVICE_EXTENSION*) { return nullptr; }
void CompleteWaiting(DEVICE_EXTENSION*, IRP* irp, NTSTATUS status, ULONG bytes) {
  CompleteRequest(irp, status, bytes);
}

}  // namespace capdrv
