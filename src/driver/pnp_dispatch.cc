#include "driver/lifecycle.h"
#include "driver/parked_requests.h"
#include "driver/request_gate.h"
#include "driver/requests.h"

namespace capdrv {

namespace {

NTSTATUS StartCompletion(DEVICE_OBJECT*, IRP*, void* context) {
  KeSetEvent(static_cast<KEVENT*>(context), 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;  // the start keeps the request
}

NTSTATUS Start(DEVICE_OBJECT* device, DEVICE_EXTENSION* ext, IRP* irp) {
  // Only an added or stopped card starts: a second start would take every
  // resource again and lose the first set.
  if (ext->PnpState != kPnpAdded && ext->PnpState != kPnpStopped) {
    return CompleteRequest(irp, STATUS_INVALID_DEVICE_STATE, 0);
  }
  KEVENT lowerDone;
  KeInitializeEvent(&lowerDone, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, StartCompletion, &lowerDone, TRUE, TRUE, TRUE);
  IoCallDriver(ext->LowerDevice, irp);
  KeWaitForSingleObject(&lowerDone, nullptr);
  if (!NT_SUCCESS(irp->IoStatus.Status)) {
    NTSTATUS lower = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return lower;
  }
  HoldRequests(ext);
  ReleaseHardware(ext);  // what a failed start before this one obtained
  NTSTATUS status = StartDevice(device, irp);
  if (NT_SUCCESS(status)) ext->PnpState = kPnpStarted;
  ResumeRequests(ext);
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

}  // namespace

NTSTATUS DispatchPnp(DEVICE_OBJECT* device, IRP* irp) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  NTSTATUS held = IoAcquireRemoveLock(&ext->RemoveLock, irp);
  if (!NT_SUCCESS(held)) return CompleteRequest(irp, held, 0);
  NTSTATUS status;
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
      status = Start(device, ext, irp);
      break;
    case IRP_MN_REMOVE_DEVICE: {
      // Requests in flight finish first; from here on every one is refused.
      // The parked ones end too: each holds the remove lock until it completes.
      HoldRequests(ext);
      CancelAllParkedRequests(ext);
      IoReleaseRemoveLockAndWait(&ext->RemoveLock, irp);
      ReleaseHardware(ext);
      ext->PnpState = kPnpRemoved;
      ResumeRequests(ext);
      irp->IoStatus.Status = STATUS_SUCCESS;
      NTSTATUS lower = ForwardIrp(device, irp);
      DeleteDeviceObjects(ext);
      return lower;
    }
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL: {
      bool stop = IoGetCurrentIrpStackLocation(irp)->MinorFunction == IRP_MN_STOP_DEVICE;
      HoldRequests(ext);
      ReleaseHardware(ext);
      ext->PnpState = stop ? kPnpStopped : kPnpSurpriseRemoved;
      ResumeRequests(ext);
      irp->IoStatus.Status = STATUS_SUCCESS;
      status = ForwardIrp(device, irp);
      break;
    }
    default:
      status = ForwardIrp(device, irp);
      break;
  }
  IoReleaseRemoveLock(&ext->RemoveLock, irp);
  return status;
}

}  // namespace capdrv
