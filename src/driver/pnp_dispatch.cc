#include "driver/lifecycle.h"
#include "driver/requests.h"

namespace capdrv {

namespace {

NTSTATUS StartCompletion(DEVICE_OBJECT*, IRP*, void* context) {
  KeSetEvent(static_cast<KEVENT*>(context), 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;  // the start keeps the request
}

}  // namespace

NTSTATUS DispatchPnp(DEVICE_OBJECT* device, IRP* irp) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: {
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
      NTSTATUS status = StartDevice(device, irp);
      irp->IoStatus.Status = status;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return status;
    }
    case IRP_MN_REMOVE_DEVICE: {
      ReleaseHardware(ext);
      irp->IoStatus.Status = STATUS_SUCCESS;
      NTSTATUS lower = ForwardIrp(device, irp);
      DeleteDeviceObjects(ext);
      return lower;
    }
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
      ReleaseHardware(ext);
      irp->IoStatus.Status = STATUS_SUCCESS;
      return ForwardIrp(device, irp);
    default:
      return ForwardIrp(device, irp);
  }
}

}  // namespace capdrv
