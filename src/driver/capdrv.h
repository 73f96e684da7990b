// The capture card driver's entry point, for whoever loads it (the system
// side of the kernel layer: tests, the demo).
#pragma once

#include "platform/kernel/device.h"

namespace capdrv {

kernel::NTSTATUS DriverEntry(kernel::DRIVER_OBJECT* driver, kernel::UNICODE_STRING* registryPath);

// "\Device\Pci3091Device%d" and the client's name of the same card.
constexpr const char* kDeviceNameFormat = "\\Device\\Pci3091Device%d";
constexpr const char* kLinkNameFormat = "\\DosDevices\\Pci3091Device%d";

}  // namespace capdrv
