#include "driver/snapshot/snapshot_handover.h"

#include "driver/parked_requests.h"

namespace capdrv {

IRP* TakeWaitingPicture(DEVICE_EXTENSION* ext) { return TakeParkedRequest(ext, kSlotPicture); }
void CompleteWaiting(DEVICE_EXTENSION* ext, IRP* irp, NTSTATUS status, ULONG bytes) {
  CompleteParkedRequest(ext, irp, status, bytes);
}

void PictureRequestCancelled(DEVICE_EXTENSION* ext, IRP* irp) {
  // Under the tick lock, which a new request holds from storing its request
  // to its park.
  KIRQL old;
  KeAcquireSpinLock(&ext->TickLock, &old);
  void* parked = InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&ext->ParkedRequests[kSlotPicture]),
                                                   nullptr, nullptr);
  if (parked == nullptr || parked == irp) InterlockedExchange(reinterpret_cast<volatile LONG*>(&ext->Capture.Request), 0);
  KeReleaseSpinLock(&ext->TickLock, old);
}

}  // namespace capdrv
