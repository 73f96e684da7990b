#include <new>

#include "driver/capdrv.h"
#include "driver/interrupts/interrupts.h"
#include "driver/lifecycle.h"
#include "driver/request_gate.h"

namespace capdrv {

namespace {

// Driver-wide: the first card is number 0 and numbers are never reused.
LONG deviceCounter = -1;

// A 100-byte pool buffer holding text as a counted wide string; false (and
// s left empty) when the buffer cannot be had.
bool AllocateName(UNICODE_STRING* s, ULONG tag) {
  auto* buffer = static_cast<WCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kNameBufferBytes, tag));
  *s = UNICODE_STRING{};
  if (!buffer) return false;
  for (ULONG i = 0; i < kNameBufferBytes / sizeof(WCHAR); ++i) buffer[i] = 0;
  s->Buffer = buffer;
  s->MaximumLength = kNameBufferBytes;
  return true;
}

void FreeName(UNICODE_STRING* s, ULONG tag) {
  if (s->Buffer) ExFreePoolWithTag(s->Buffer, tag);
  *s = UNICODE_STRING{};
}

}  // namespace

NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice) {
  LONG n = InterlockedIncrement(&deviceCounter);
  WCHAR nameText[kNameBufferBytes / sizeof(WCHAR)];
  UNICODE_STRING name{0, kNameBufferBytes, nameText};
  RtlStringCbPrintfW(&name, kDeviceNameFormat, n);

  // Only administrators (and the system) may open the card: every opener gets
  // the register window and the DMA address registers mapped.
  DEVICE_OBJECT* device = nullptr;
  NTSTATUS status = IoCreateDeviceSecure(driver, kExtensionBytes, &name,
                                         FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, FALSE,
                                         SDDL_DEVOBJ_SYS_ALL_ADM_ALL, nullptr, &device);
  if (!NT_SUCCESS(status)) return status;
  device->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
  auto* ext = new (device->DeviceExtension) DEVICE_EXTENSION();
  ext->Osd = MakeOsdStates(OsdStatesAfter(ext));
  ext->DriverObject = driver;
  ext->DeviceObject = device;
  ext->PhysicalDevice = physicalDevice;

  if (AllocateName(&ext->DeviceName, kTagDeviceName)) {
    RtlStringCbPrintfW(&ext->DeviceName, kDeviceNameFormat, n);
  }

  // Every failure from here undoes what was done, names included.
  if (!AllocateName(&ext->LinkName, kTagLinkName)) {
    DeleteDeviceObjects(ext);
    return STATUS_UNSUCCESSFUL;
  }
  RtlStringCbPrintfW(&ext->LinkName, kLinkNameFormat, n);
  status = IoCreateSymbolicLink(&ext->LinkName, &name);
  if (!NT_SUCCESS(status)) {
    DeleteDeviceObjects(ext);
    return status;
  }
  ext->LinkCreated = TRUE;

  NTSTATUS interfaceStatus = IoRegisterDeviceInterface(physicalDevice, &kDeviceInterfaceClass,
                                                       nullptr, &ext->InterfaceName);
  if (!NT_SUCCESS(interfaceStatus)) {
    DeleteDeviceObjects(ext);
    return interfaceStatus;
  }

  ext->LowerDevice = IoAttachDeviceToDeviceStack(device, physicalDevice);
  if (!ext->LowerDevice) {
    DeleteDeviceObjects(ext);
    return STATUS_NO_SUCH_DEVICE;
  }
  ext->Attached = TRUE;

  for (KDPC& dpc : ext->Dpcs) KeInitializeDpc(&dpc, DispatchDpc, device);
  for (KSPIN_LOCK* lock : {&ext->EventLogLock, &ext->EncoderLock, &ext->StreamRingLock,
                           &ext->MotionLock, &ext->ConfigLock, &ext->EncoderTimerLock, &ext->TickLock}) {
    KeInitializeSpinLock(lock);
  }
  InitRequestGate(ext);
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return interfaceStatus;
}

void DeleteDeviceObjects(DEVICE_EXTENSION* ext) {
  if (ext->InterfaceName.Buffer) {
    IoSetDeviceInterfaceState(&ext->InterfaceName, FALSE);
    RtlFreeUnicodeString(&ext->InterfaceName);
  }
  if (ext->LinkCreated && NT_SUCCESS(IoDeleteSymbolicLink(&ext->LinkName))) {
    ext->LinkCreated = FALSE;
  }
  // The link-name buffer goes whether or not the link could be deleted: the
  // device object it names goes too.
  FreeName(&ext->LinkName, kTagLinkName);
  FreeName(&ext->DeviceName, kTagDeviceName);
  if (ext->Attached) {
    IoDetachDevice(ext->LowerDevice);
    ext->Attached = FALSE;
  }
  IoDeleteDevice(ext->DeviceObject);
}

}  // namespace capdrv
