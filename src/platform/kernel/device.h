// Driver and device objects: the object namespace ("\Device\..." names and
// "\DosDevices\..." links), device interfaces, device stacks and the security
// descriptor that the layer's open checks.
#pragma once

#include <string>

#include "platform/kernel/irp.h"

namespace kernel {

struct UNICODE_STRING {
  USHORT Length = 0;         // bytes, without a terminator
  USHORT MaximumLength = 0;  // bytes of Buffer
  WCHAR* Buffer = nullptr;
};

// Points s at a terminated wide string (not copied).
PLAT_API void RtlInitUnicodeString(UNICODE_STRING* s, const WCHAR* text);
// Frees a string the layer allocated (IoRegisterDeviceInterface).
PLAT_API void RtlFreeUnicodeString(UNICODE_STRING* s);
// Formats printf-style (%d, %u, %x, %s of narrow text) into s's buffer, at most
// MaximumLength bytes with a terminator; sets Length.
PLAT_API NTSTATUS RtlStringCbPrintfW(UNICODE_STRING* s, const char* format, ...);
PLAT_API std::string NarrowString(const UNICODE_STRING& s);

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

constexpr ULONG FILE_DEVICE_UNKNOWN = 0x22;
constexpr ULONG FILE_DEVICE_SECURE_OPEN = 0x100;
constexpr ULONG DO_BUFFERED_IO = 0x4;
constexpr ULONG DO_DEVICE_INITIALIZING = 0x80;
constexpr ULONG DO_POWER_PAGABLE = 0x2000;

// Who may open a device: the groups granted access, written as an SDDL string
// of (A;;GA;;;XX) entries with XX one of SY (system), BA (administrators), WD
// (everyone).
struct SECURITY_DESCRIPTOR {
  bool system = true;
  bool administrators = true;
  bool everyone = true;
};
constexpr const char* SDDL_DEVOBJ_SYS_ALL_ADM_ALL = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";
constexpr const char* SDDL_DEVOBJ_SYS_ALL_ADM_ALL_WORLD_ALL = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;WD)";

struct DRIVER_OBJECT;
struct DEVICE_OBJECT;

using PDRIVER_ADD_DEVICE = NTSTATUS (*)(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice);
using PDRIVER_UNLOAD = void (*)(DRIVER_OBJECT* driver);
using PDRIVER_INITIALIZE = NTSTATUS (*)(DRIVER_OBJECT* driver, UNICODE_STRING* registryPath);

struct DRIVER_EXTENSION {
  PDRIVER_ADD_DEVICE AddDevice = nullptr;
};

struct DRIVER_OBJECT {
  DEVICE_OBJECT* DeviceObject = nullptr;  // the driver's devices, linked by NextDevice
  DRIVER_EXTENSION* DriverExtension = nullptr;
  PDRIVER_UNLOAD DriverUnload = nullptr;
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1] = {};
  DRIVER_EXTENSION extensionStorage;
  std::string name;
};

struct DEVICE_OBJECT {
  DRIVER_OBJECT* DriverObject = nullptr;
  DEVICE_OBJECT* NextDevice = nullptr;
  DEVICE_OBJECT* AttachedDevice = nullptr;  // the device above in the stack
  void* DeviceExtension = nullptr;
  ULONG DeviceType = 0;
  ULONG Characteristics = 0;
  std::atomic<ULONG> Flags{0};
  int StackSize = 1;
  // The layer's own.
  bool exclusive = false;
  SECURITY_DESCRIPTOR security;
  std::string name;  // "" when unnamed
  DEVICE_OBJECT* attachedTo = nullptr;  // the device below
  int openFiles = 0;
  bool deletePending = false;
  void* extensionBlock = nullptr;  // the allocation DeviceExtension lies in
};

// One open of a device.
class UserProcess;
struct FILE_OBJECT {
  DEVICE_OBJECT* DeviceObject = nullptr;
  void* FsContext = nullptr;
  void* FsContext2 = nullptr;
  UserProcess* process = nullptr;  // the opener
};

PLAT_API NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extensionSize,
                                 UNICODE_STRING* name, ULONG deviceType, ULONG characteristics,
                                 BOOLEAN exclusive, DEVICE_OBJECT** device);
// As IoCreateDevice, with the security descriptor given as SDDL.
PLAT_API NTSTATUS IoCreateDeviceSecure(DRIVER_OBJECT* driver, ULONG extensionSize,
                                       UNICODE_STRING* name, ULONG deviceType,
                                       ULONG characteristics, BOOLEAN exclusive,
                                       const char* sddl, const GUID* classGuid,
                                       DEVICE_OBJECT** device);
// Takes the device out of the namespace; it is freed once no open remains.
PLAT_API void IoDeleteDevice(DEVICE_OBJECT* device);

PLAT_API NTSTATUS IoCreateSymbolicLink(UNICODE_STRING* link, UNICODE_STRING* target);
PLAT_API NTSTATUS IoDeleteSymbolicLink(UNICODE_STRING* link);

// Registers an interface of class for a physical device; the link name is
// allocated by the layer (RtlFreeUnicodeString frees it).
PLAT_API NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT* physicalDevice, const GUID* classGuid,
                                            UNICODE_STRING* referenceString,
                                            UNICODE_STRING* symbolicLinkName);
PLAT_API NTSTATUS IoSetDeviceInterfaceState(UNICODE_STRING* symbolicLinkName, BOOLEAN enable);

// Attaches source on top of target's stack; returns the device it now sits on.
PLAT_API DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target);
PLAT_API void IoDetachDevice(DEVICE_OBJECT* lower);
PLAT_API DEVICE_OBJECT* IoGetAttachedDevice(DEVICE_OBJECT* device);

// What the namespace holds now (for tests).
struct NamespaceCounts {
  size_t devices;  // device objects not yet freed
  size_t namedDevices;
  size_t symbolicLinks;
  size_t interfaces;  // registered, enabled or not
  size_t enabledInterfaces;
};
PLAT_API NamespaceCounts QueryNamespace();
PLAT_API bool NameExists(const char* name);  // a device name or a link
// Enabled interface link names of a class.
PLAT_API std::string FirstEnabledInterface(const GUID& classGuid);

namespace detail {
// Resolves a name (a link, an interface link or a device name) to the top of
// its device's stack, which takes the requests, with a new open counted on it;
// null when nothing by that name exists. security is what every device from
// the named one to the top grants together.
DEVICE_OBJECT* ReferenceDeviceByName(const std::string& name, SECURITY_DESCRIPTOR* security);
void ReleaseOpen(DEVICE_OBJECT* device);
}  // namespace detail

}  // namespace kernel
