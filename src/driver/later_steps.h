// Steps that the device lifecycle runs at its hand-over points and that the
// later parts of the driver fill in: chip bring-up and reset, the interrupt
// routine and its DPC, the encoder's poll, the waiting requests and the
// control interface. Until then each does nothing (or, for requests, refuses).
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

// Open: the chip bring-up in its order, with the on-screen-display memory
// set-up before its last step. Does nothing yet.
void BringUpChip(DEVICE_EXTENSION* ext);
// Open: resets of the on-screen-display state, the scheduler, the delayed
// capture enable, the event log's lost count, the status events, the
// configurations and the command block default. Does nothing yet.
void ResetOpenState(DEVICE_EXTENSION* ext);
// Start: the scheduler's round-robin position and the snapshot state value.
void ResetStartState(DEVICE_EXTENSION* ext);
// Start: the on-board memory probe; returns the memory configuration (0 yet).
ULONG ProbeMemory(PUCHAR registers, PUCHAR memoryWindow);
// Close: the chip's registers back to rest. Does nothing yet.
void ResetChipRegisters(DEVICE_EXTENSION* ext);
// Cleanup: capture off on every channel, preview DMA stopped. Nothing yet.
void DisableAllChannels(DEVICE_EXTENSION* ext);
// Cleanup: cancels the requests parked in their slots. Nothing parks yet.
void CancelParkedRequests(DEVICE_EXTENSION* ext);

// The card's interrupt routine. Until the interrupt handling lands it takes
// the lowest status bit, acknowledges it and queues the next DPC object with
// the bit's number as event type, so the DPC machinery runs end to end.
BOOLEAN InterruptService(KINTERRUPT* interrupt, void* context);
// The routine of the 256 DPC objects (context: the device object). Nothing yet.
void DispatchDpc(KDPC* dpc, void* deviceObject, void* eventWord, void* milliseconds);
// The encoder's poll, run by the 10 ms timer. Nothing yet.
void PollEncoder(PUCHAR registers, ULONG milliseconds, DEVICE_EXTENSION* ext);

// The device-control dispatch routine: every code is refused for now with
// STATUS_INVALID_DEVICE_REQUEST and 0 bytes.
NTSTATUS DispatchDeviceControl(DEVICE_OBJECT* device, IRP* irp);

}  // namespace capdrv
