#include "driver/request_gate.h"

#include "driver/control/device_control.h"
#include "driver/lifecycle.h"
#include "driver/requests.h"

namespace capdrv {

namespace {

// Runs routine inside the gate. After the removal a request that must not
// fail (cleanup, close) still runs, with nothing left to touch.
NTSTATUS RunGated(PDRIVER_DISPATCH routine, bool runsAfterRemoval, DEVICE_OBJECT* device,
                  IRP* irp) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  NTSTATUS entered = EnterRequest(ext, irp);
  if (!NT_SUCCESS(entered)) {
    return runsAfterRemoval ? routine(device, irp) : CompleteRequest(irp, entered, 0);
  }
  NTSTATUS status = routine(device, irp);
  if (status == STATUS_PENDING) {
    LeaveInFlight(ext);  // parked: its remove-lock hold goes with its completion
  } else {
    LeaveRequest(ext, irp);
  }
  return status;
}

}  // namespace

void InitRequestGate(DEVICE_EXTENSION* ext) {
  IoInitializeRemoveLock(&ext->RemoveLock, 0, 0, 0);  // the lock allocates nothing
  ext->RequestsInFlight = 0;
  ext->HoldingRequests = 0;
  KeInitializeEvent(&ext->RequestsDrained, NotificationEvent, FALSE);
  KeInitializeEvent(&ext->RequestsResumed, NotificationEvent, TRUE);
  KeInitializeEvent(&ext->ConfigurationTurn, SynchronizationEvent, TRUE);
}

NTSTATUS EnterRequest(DEVICE_EXTENSION* ext, IRP* irp) {
  for (;;) {
    KeWaitForSingleObject(&ext->RequestsResumed, nullptr);
    if (!NT_SUCCESS(IoAcquireRemoveLock(&ext->RemoveLock, irp))) {
      KeWaitForSingleObject(&ext->RequestsResumed, nullptr);  // the removal's release is over
      return STATUS_DELETE_PENDING;
    }
    InterlockedIncrement(&ext->RequestsInFlight);
    if (!InterlockedRead(&ext->HoldingRequests)) return STATUS_SUCCESS;
    LeaveRequest(ext, irp);  // a transition began meanwhile: it goes first
  }
}

void LeaveInFlight(DEVICE_EXTENSION* ext) {
  if (InterlockedDecrement(&ext->RequestsInFlight) == 0 && InterlockedRead(&ext->HoldingRequests)) {
    KeSetEvent(&ext->RequestsDrained, 0, FALSE);
  }
}

void LeaveRequest(DEVICE_EXTENSION* ext, IRP* irp) {
  LeaveInFlight(ext);
  IoReleaseRemoveLock(&ext->RemoveLock, irp);
}

void HoldRequests(DEVICE_EXTENSION* ext) {
  KeClearEvent(&ext->RequestsResumed);
  InterlockedExchange(&ext->HoldingRequests, 1);
  // A request that enters from now on sees the hold and backs out again. The
  // event is cleared before each look at the count, so a late signal from a
  // request that backed out earlier cannot end the wait too soon.
  for (;;) {
    KeClearEvent(&ext->RequestsDrained);
    if (InterlockedRead(&ext->RequestsInFlight) == 0) break;
    KeWaitForSingleObject(&ext->RequestsDrained, nullptr);
  }
}

void ResumeRequests(DEVICE_EXTENSION* ext) {
  InterlockedExchange(&ext->HoldingRequests, 0);
  KeSetEvent(&ext->RequestsResumed, 0, FALSE);
}

NTSTATUS GatedCreate(DEVICE_OBJECT* device, IRP* irp) {
  return RunGated(DispatchCreate, false, device, irp);
}
NTSTATUS GatedCleanup(DEVICE_OBJECT* device, IRP* irp) {
  return RunGated(DispatchCleanup, true, device, irp);
}
NTSTATUS GatedClose(DEVICE_OBJECT* device, IRP* irp) {
  return RunGated(DispatchClose, true, device, irp);
}
NTSTATUS GatedDeviceControl(DEVICE_OBJECT* device, IRP* irp) {
  return RunGated(DispatchDeviceControl, false, device, irp);
}

}  // namespace capdrv
