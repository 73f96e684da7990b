// The device lifecycle's routines: the dispatch table's entries, device
// creation and deletion, start and release of the card's resources.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice);
void DeleteDeviceObjects(DEVICE_EXTENSION* ext);
void DriverUnload(DRIVER_OBJECT* driver);

NTSTATUS DispatchPnp(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS StartDevice(DEVICE_OBJECT* device, IRP* irp);
void ReleaseHardware(DEVICE_EXTENSION* ext);

NTSTATUS DispatchCreate(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS DispatchClose(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS DispatchCleanup(DEVICE_OBJECT* device, IRP* irp);

// Open, before the bring-up starts the chip's clocks: the counts of ticks to
// the motion results and the status poll, so that these keep one phase to
// the chip's tick (reset later, the reset raced the tick at its instant).
void ResetTickCounters(DEVICE_EXTENSION* ext);
// Open: the state an earlier opener left, of every part of the driver.
void ResetOpenState(DEVICE_EXTENSION* ext);

}  // namespace capdrv
