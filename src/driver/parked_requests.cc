#include "driver/parked_requests.h"

#include "driver/requests.h"
#include "driver/snapshot/snapshot_handover.h"

namespace capdrv {

namespace {

void* volatile* SlotOf(DEVICE_EXTENSION* ext, int slot) {
  return reinterpret_cast<void* volatile*>(&ext->ParkedRequests[slot]);
}

// The request is the caller's once its cancel routine came back to it.
bool Owns(IRP* irp) { return IoSetCancelRoutine(irp, nullptr) != nullptr; }

// A request taken out of its slot, or found there no more: cancelled by the
// one that owns it.
void CancelTaken(DEVICE_EXTENSION* ext, IRP* irp) {
  if (irp && Owns(irp)) CompleteParkedRequest(ext, irp, STATUS_CANCELLED, 0);
}

void CancelSlot(DEVICE_EXTENSION* ext, int slot) {
  auto* irp = static_cast<IRP*>(InterlockedExchangePointer(SlotOf(ext, slot), nullptr));
  CancelTaken(ext, irp);
}

// The cancel step of a slot's cancel routine, the cancel spin lock given
// back: its request leaves the slot only if it is still the one there, so
// that a newer request stays.
void LeaveSlotCancelled(DEVICE_EXTENSION* ext, IRP* irp, ParkedSlot slot) {
  InterlockedCompareExchangePointer(SlotOf(ext, slot), nullptr, irp);
  CompleteParkedRequest(ext, irp, STATUS_CANCELLED, 0);
}

void CancelParked(DEVICE_OBJECT* device, IRP* irp, ParkedSlot slot) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  LeaveSlotCancelled(ExtensionOf(device), irp, slot);
}

}  // namespace

NTSTATUS ParkRequest(DEVICE_EXTENSION* ext, ParkedSlot slot, IRP* irp, PDRIVER_CANCEL cancel) {
  IoMarkIrpPending(irp);
  // The cancel flag is read, the routine set and the request published under
  // the cancel spin lock, so that a cancel comes either before (seen here) or
  // after (its routine runs). Once published the request is no longer ours: a
  // writer on another processor may complete it at once.
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  if (irp->Cancel) {
    IoReleaseCancelSpinLock(irql);
    CompleteParkedRequest(ext, irp, STATUS_CANCELLED, 0);
    return STATUS_PENDING;
  }
  IoSetCancelRoutine(irp, cancel);
  auto* older = static_cast<IRP*>(InterlockedExchangePointer(SlotOf(ext, slot), irp));
  IoReleaseCancelSpinLock(irql);
  CancelTaken(ext, older);
  return STATUS_PENDING;
}

IRP* TakeParkedRequest(DEVICE_EXTENSION* ext, ParkedSlot slot) {
  auto* irp = static_cast<IRP*>(InterlockedExchangePointer(SlotOf(ext, slot), nullptr));
  return irp && Owns(irp) ? irp : nullptr;
}

void CompleteParkedRequest(DEVICE_EXTENSION* ext, IRP* irp, NTSTATUS status, ULONG_PTR information) {
  CompleteRequest(irp, status, information);
  IoReleaseRemoveLock(&ext->RemoveLock, irp);
}

void CancelWaitEvent(DEVICE_OBJECT* device, IRP* irp) { CancelParked(device, irp, kSlotEvent); }
void CancelWaitLive(DEVICE_OBJECT* device, IRP* irp) { CancelParked(device, irp, kSlotLive); }
void CancelWaitStream(DEVICE_OBJECT* device, IRP* irp) { CancelParked(device, irp, kSlotStream); }
void CancelWaitStatusEvent(DEVICE_OBJECT* device, IRP* irp) { CancelParked(device, irp, kSlotStatus); }
void CancelWaitSnapshot(DEVICE_OBJECT* device, IRP* irp) { CancelParked(device, irp, kSlotSnapshot); }
void CancelWaitMotion(DEVICE_OBJECT* device, IRP* irp) { CancelParked(device, irp, kSlotMotion); }
void CancelCapturePicture(DEVICE_OBJECT* device, IRP* irp) {
  // The cancel spin lock goes first: the capture's end takes the tick lock,
  // which a newer capture request holds while it parks (and so takes the
  // cancel spin lock). The capture ends with its request, before the
  // completion gives the device back.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  PictureRequestCancelled(ext, irp);
  LeaveSlotCancelled(ext, irp, kSlotPicture);
}

void CancelParkedRequests(DEVICE_EXTENSION* ext) {
  for (int slot : {kSlotEvent, kSlotStream, kSlotLive, kSlotStatus, kSlotSnapshot, kSlotMotion}) {
    CancelSlot(ext, slot);
  }
}

void CancelAllParkedRequests(DEVICE_EXTENSION* ext) {
  CancelParkedRequests(ext);
  CancelSlot(ext, kSlotPicture);
}

}  // namespace capdrv
