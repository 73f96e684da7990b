#include "driver/capdrv.h"
#include "driver/interrupts/interrupts.h"
#include "driver/lifecycle.h"
#include "driver/request_gate.h"

namespace capdrv {

NTSTATUS DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
  // The client's requests pass the request gate (request_gate.h) on their way
  // to the dispatch routines.
  driver->MajorFunction[IRP_MJ_CREATE] = GatedCreate;
  driver->MajorFunction[IRP_MJ_CLOSE] = GatedClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = GatedCleanup;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = GatedDeviceControl;
  driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver->DriverExtension->AddDevice = AddDevice;
  driver->DriverUnload = DriverUnload;
  return STATUS_SUCCESS;
}

void DriverUnload(DRIVER_OBJECT*) {}

}  // namespace capdrv
