// How client requests and plug-and-play transitions keep out of each other's
// way. Every request holds the device's remove lock while the driver works on
// it and counts as in flight; a transition (start, stop, surprise removal,
// removal) first holds new requests back and waits for those in flight, so
// buffers and the register window never change under a request, and a
// request held back runs once the transition is over. A request left pending
// (parked, parked_requests.h) is no longer in flight once its dispatch
// routine returns, but keeps its remove-lock hold until it completes. From the
// removal on requests are refused; cleanup and close still run, without the
// hardware.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

// AddDevice: the remove lock and the gate, open.
void InitRequestGate(DEVICE_EXTENSION* ext);

// STATUS_SUCCESS: the request goes on and is left with LeaveRequest once the
// driver is done with it (for a request left pending, when it completes).
// STATUS_DELETE_PENDING: the device is removed and its hardware released;
// nothing is held. Passive level.
NTSTATUS EnterRequest(DEVICE_EXTENSION* ext, IRP* irp);
void LeaveRequest(DEVICE_EXTENSION* ext, IRP* irp);
// The request is no longer in flight; its remove-lock hold stays.
void LeaveInFlight(DEVICE_EXTENSION* ext);

// A transition's start and end: holds new requests back and waits until none
// is in flight (passive level); then lets them go again.
void HoldRequests(DEVICE_EXTENSION* ext);
void ResumeRequests(DEVICE_EXTENSION* ext);

// The driver object's entries for the client's requests: the dispatch
// routines of the lifecycle and the control interface run inside the gate.
// A routine that leaves its request pending returns STATUS_PENDING; whoever
// completes the request later gives its remove-lock hold back
// (CompleteParkedRequest).
NTSTATUS GatedCreate(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS GatedCleanup(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS GatedClose(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS GatedDeviceControl(DEVICE_OBJECT* device, IRP* irp);

}  // namespace capdrv
