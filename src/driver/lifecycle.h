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

}  // namespace capdrv
