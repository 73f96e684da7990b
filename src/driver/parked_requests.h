// The seven slots in which waiting requests park, one request per kind, and
// the protocol that lets the park, the completion by whoever has the data (a
// DPC) and the request's cancel routine meet without a common lock: every
// slot change is an atomic exchange or compare-and-exchange, and of the taker
// and the cancel routine exactly one completes a request, the one that takes
// its cancel routine back.
//
// A parked request no longer counts as in flight for the request gate (a
// client's wait must not hold a plug-and-play transition back), but keeps its
// hold of the remove lock until it completes; CompleteParkedRequest gives the
// hold back.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

enum ParkedSlot : int {
  kSlotEvent = 0,
  kSlotLive,
  kSlotStream,
  kSlotStatus,
  kSlotSnapshot,
  kSlotMotion,
  kSlotPicture,
};
static_assert(kSlotPicture + 1 == kParkedSlots);

// Marks the request pending, sets its cancel routine and puts it into its
// slot; a request parked there before is cancelled. A request already
// cancelled is completed with STATUS_CANCELLED and never enters the slot.
// Returns STATUS_PENDING, which the dispatch routine returns.
NTSTATUS ParkRequest(DEVICE_EXTENSION* ext, ParkedSlot slot, IRP* irp, PDRIVER_CANCEL cancel);

// Empties the slot. Returns the request when it is the caller's to complete
// (with CompleteParkedRequest); null when the slot was empty or the request's
// cancel routine runs and completes it.
IRP* TakeParkedRequest(DEVICE_EXTENSION* ext, ParkedSlot slot);

// Completes a request that was parked, and gives back its remove-lock hold.
void CompleteParkedRequest(DEVICE_EXTENSION* ext, IRP* irp, NTSTATUS status, ULONG_PTR information);

// The cancel routines, one per slot.
void CancelWaitEvent(DEVICE_OBJECT* device, IRP* irp);
void CancelWaitLive(DEVICE_OBJECT* device, IRP* irp);
void CancelWaitStream(DEVICE_OBJECT* device, IRP* irp);
void CancelWaitStatusEvent(DEVICE_OBJECT* device, IRP* irp);
void CancelWaitSnapshot(DEVICE_OBJECT* device, IRP* irp);
void CancelWaitMotion(DEVICE_OBJECT* device, IRP* irp);
void CancelCapturePicture(DEVICE_OBJECT* device, IRP* irp);

// STOP and cleanup: the requests of the event, stream, live, status, snapshot
// and motion slots, in this order, complete with STATUS_CANCELLED; the
// picture slot keeps its request.
void CancelParkedRequests(DEVICE_EXTENSION* ext);
// The removal: every slot, the picture slot too.
void CancelAllParkedRequests(DEVICE_EXTENSION* ext);

}  // namespace capdrv
