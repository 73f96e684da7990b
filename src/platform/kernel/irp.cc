/*
 * Implements the request stack. A new request has CurrentLocation equal to StackCount, so no slot
 * is current yet. Each IoCallDriver moves it one slot down and dispatches on that slot's major
 * function. IoCompleteRequest walks back up, runs each matching completion routine, then calls the
 * originator's onCompleted. IoSetCompletionRoutine fills the next, lower slot, so it must run
 * before IoCallDriver. Cancellation uses one shared spin lock and an atomic exchange, so only one
 * caller takes a cancel routine.
 */
#include "platform/kernel/irp.h"

#include "platform/kernel/device.h"

namespace kernel {

namespace {
KSPIN_LOCK cancelLock;
}

IRP* IoAllocateIrp(int stackSize) {
  // A stack size of 3, for example, gives CurrentLocation 3, one past the last slot.
  if (stackSize < 1 || stackSize > kMaxIrpStack) return nullptr;
  IRP* irp = new IRP;
  irp->StackCount = stackSize;
  irp->CurrentLocation = stackSize;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  return irp;
}

void IoFreeIrp(IRP* irp) { delete irp; }

IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp) {
  // This is the state before the first IoCallDriver; it gives null.
  if (irp->CurrentLocation >= irp->StackCount) return nullptr;
  return &irp->Stack[irp->CurrentLocation];
}

IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp) {
  if (irp->CurrentLocation < 1) return nullptr;
  return &irp->Stack[irp->CurrentLocation - 1];
}

void IoCopyCurrentIrpStackLocationToNext(IRP* irp) {
  IO_STACK_LOCATION* current = IoGetCurrentIrpStackLocation(irp);
  IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
  if (!current || !next) {
    ReportKernelFault("IoCopyCurrentIrpStackLocationToNext without a next location");
    return;
  }
  *next = *current;
  // Clearing these keeps this level's routine and pending mark out of the lower slot.
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
  next->Control = 0;
}

void IoSkipCurrentIrpStackLocation(IRP* irp) { ++irp->CurrentLocation; }

void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, void* context,
                            BOOLEAN onSuccess, BOOLEAN onError, BOOLEAN onCancel) {
  IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
  if (!next) {
    ReportKernelFault("IoSetCompletionRoutine without a next location");
    return;
  }
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = static_cast<UCHAR>((onSuccess ? SL_INVOKE_ON_SUCCESS : 0) |
                                     (onError ? SL_INVOKE_ON_ERROR : 0) |
                                     (onCancel ? SL_INVOKE_ON_CANCEL : 0));
}

void IoMarkIrpPending(IRP* irp) {
  if (IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp)) s->Control |= SL_PENDING_RETURNED;
}

NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp) {
  if (irp->CurrentLocation < 1) {
    ReportKernelFault("IoCallDriver with no stack location left");
    irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_PARAMETER;
  }
  // With StackCount 2, the first call goes from 2 to 1 and the second from 1 to 0; a third call is
  // refused above.
  --irp->CurrentLocation;
  IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
  s->DeviceObject = device;
  PDRIVER_DISPATCH dispatch = device->DriverObject->MajorFunction[s->MajorFunction];
  return dispatch(device, irp);
}

void IoCompleteRequest(IRP* irp, KIRQL) {
  if (irp->completions.fetch_add(1) != 0) {
    ReportKernelFault("a request completed twice");
    return;
  }
  if (irp->CancelRoutine.load()) {
    ReportKernelFault("a request completed with its cancel routine still set");
  }
  while (irp->CurrentLocation < irp->StackCount) {
    IO_STACK_LOCATION& done = irp->Stack[irp->CurrentLocation];
    // This is set from the slot being left, before its routine runs, so the routine sees whether
    // that slot was marked pending.
    irp->PendingReturned = (done.Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
    ++irp->CurrentLocation;
    PIO_COMPLETION_ROUTINE routine = done.CompletionRoutine;
    UCHAR control = done.Control;
    if (!routine) continue;
    // Cancel outranks status: a cancelled request runs only routines set to run on cancel, even if
    // its status is success.
    bool wanted = irp->Cancel ? (control & SL_INVOKE_ON_CANCEL) != 0
                  : NT_SUCCESS(irp->IoStatus.Status) ? (control & SL_INVOKE_ON_SUCCESS) != 0
                                                     : (control & SL_INVOKE_ON_ERROR) != 0;
    if (!wanted) continue;
    // The routine gets the device of the slot above, the one that set it; there is none at the
    // top, so it gets null.
    DEVICE_OBJECT* owner = irp->CurrentLocation < irp->StackCount
                               ? irp->Stack[irp->CurrentLocation].DeviceObject
                               : nullptr;
    if (routine(owner, irp, done.Context) == STATUS_MORE_PROCESSING_REQUIRED) {
      // The routine keeps the request; it completes it again later.
      irp->completions.store(0);
      return;
    }
  }
  // Moved out first: the originator may free the request once told.
  std::function<void(IRP*)> done = std::move(irp->onCompleted);
  irp->onCompleted = nullptr;
  if (done) done(irp);
}

PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine) {
  return irp->CancelRoutine.exchange(routine);
}

void IoAcquireCancelSpinLock(KIRQL* irql) { KeAcquireSpinLock(&cancelLock, irql); }

void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&cancelLock, irql); }

BOOLEAN IoCancelIrp(IRP* irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  irp->Cancel = TRUE;
  PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
  if (!routine) {
    // With no routine to release the lock, it is released here.
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  // The cancel routine releases the lock with this IRQL.
  irp->CancelIrql = irql;
  IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
  routine(s ? s->DeviceObject : nullptr, irp);
  return TRUE;
}

}  // namespace kernel
