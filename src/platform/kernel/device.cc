/*
 * Keeps the object namespace in process-wide containers guarded by nsMutex: device names, links
 * (link to target), interfaces keyed by normalized link name and the live-device set.
 * IoCreateDeviceSecure parses the SDDL, checks name collisions, allocates the device and its
 * extension and links it into its driver's list. An open goes through
 * detail::ReferenceDeviceByName, which resolves an interface or a chain of links to a device,
 * walks to the top of its stack, combines the security of every device passed and counts an open.
 * IoDeleteDevice removes the name and driver link at once, but the memory is freed only when the
 * open count is zero, so the delete and the last ReleaseOpen may come in either order.
 */
#include "platform/kernel/device.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>

namespace kernel {

namespace {

constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005);
constexpr size_t kExtensionAlignment = 64;

// A device's extension, zeroed and aligned. calloc takes a large block from
// fresh pages, which come zeroed, so an extension of many megabytes costs only
// the pages the driver touches, not a pass over all of it when the device is made.
void AllocateExtension(DEVICE_OBJECT* d, size_t size) {
  // The extra 64 bytes leave room to round the start up to a 64-byte boundary with size bytes
  // still inside the block: a block at 0x1010 gives an extension at 0x1040, 48 bytes in.
  d->extensionBlock = std::calloc(size + kExtensionAlignment, 1);
  // Failure throws out of IoCreateDeviceSecure instead of returning a status.
  if (!d->extensionBlock) throw std::bad_alloc();
  const auto at = reinterpret_cast<uintptr_t>(d->extensionBlock);
  // The driver sees only this pointer; extensionBlock keeps the start that std::free needs.
  d->DeviceExtension = reinterpret_cast<void*>((at + kExtensionAlignment - 1) & ~(kExtensionAlignment - 1));
}

// One registered interface: the physical device it opens, its class and whether
// IoSetDeviceInterfaceState has enabled it; only an enabled one resolves on open.
struct Interface {
  DEVICE_OBJECT* physicalDevice;
  GUID classGuid;
  bool enabled;
};

// Guards every container below and each device's openFiles, deletePending and stack links, which
// the functions here change only while holding it.
std::mutex nsMutex;
// Allocated and not yet freed, delete-pending devices included; membership is how a delete or
// attach tells a live pointer from a freed one.
std::set<DEVICE_OBJECT*> liveDevices;
std::map<std::string, DEVICE_OBJECT*> deviceNames;
std::map<std::string, std::string> links;  // link -> target name
std::map<std::string, Interface> interfaces;
// The number in a physical device's interface link names, assigned at its first registration.
std::map<DEVICE_OBJECT*, unsigned> physicalDeviceNumbers;

// "\??\X" and "\\.\X" are the same as "\DosDevices\X".
std::string Normalize(std::string name) {
  for (const char* prefix : {"\\??\\", "\\\\.\\"}) {
    size_t n = std::strlen(prefix);
    if (name.compare(0, n, prefix) == 0) return "\\DosDevices\\" + name.substr(n);
  }
  return name;
}

std::string GuidText(const GUID& g) {
  char text[40];
  // Braces, 32 hex digits and 4 hyphens make 38 characters, which fit the 40-byte buffer with the
  // terminator.
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Widens each byte to one WCHAR in a new[] buffer, which RtlFreeUnicodeString's delete[] releases;
// "ab" gives Length 4 and MaximumLength 6.
void StoreWide(UNICODE_STRING* s, const std::string& text) {
  size_t chars = text.size();
  s->Buffer = new WCHAR[chars + 1];
  for (size_t i = 0; i < chars; ++i) s->Buffer[i] = static_cast<unsigned char>(text[i]);
  s->Buffer[chars] = 0;
  s->Length = static_cast<USHORT>(chars * 2);
  s->MaximumLength = static_cast<USHORT>((chars + 1) * 2);
}

// With nsMutex held.
void FreeDevice(DEVICE_OBJECT* device) {
  liveDevices.erase(device);
  physicalDeviceNumbers.erase(device);
  // erase returns the following entry, so removing while walking skips nothing.
  for (auto it = interfaces.begin(); it != interfaces.end();) {
    it = it->second.physicalDevice == device ? interfaces.erase(it) : std::next(it);
  }
  std::free(device->extensionBlock);
  delete device;
}

// The part of SDDL the layer knows: a protected DACL of allow entries.
bool ParseSddl(const char* sddl, SECURITY_DESCRIPTOR* out) {
  std::string text(sddl);
  if (text.compare(0, 4, "D:P(") != 0) return false;
  *out = SECURITY_DESCRIPTOR{false, false, false};
  // Index 3 is the '(' right after "D:P".
  for (size_t at = 3; at < text.size();) {
    size_t end = text.find(')', at);
    if (text[at] != '(' || end == std::string::npos) return false;
    std::string ace = text.substr(at + 1, end - at - 1);
    if (ace.compare(0, 7, "A;;GA;;") != 0 || ace.size() < 9) return false;
    // For "A;;GA;;;SY" the last ';' is at index 7, giving "SY".
    std::string who = ace.substr(ace.rfind(';') + 1);
    if (who == "SY") out->system = true;
    else if (who == "BA") out->administrators = true;
    else if (who == "WD") out->everyone = true;
    else return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

// Length counts bytes, two per character, without the terminator: L"ab" gives 4 and 6; a null text
// gives an empty string with MaximumLength 0.
void RtlInitUnicodeString(UNICODE_STRING* s, const WCHAR* text) {
  size_t n = 0;
  while (text && text[n]) ++n;
  s->Buffer = const_cast<WCHAR*>(text);
  s->Length = static_cast<USHORT>(n * 2);
  s->MaximumLength = static_cast<USHORT>(text ? (n + 1) * 2 : 0);
}

// Only for buffers allocated with new[] by this layer; leaves s empty.
void RtlFreeUnicodeString(UNICODE_STRING* s) {
  delete[] s->Buffer;
  *s = UNICODE_STRING{};
}

NTSTATUS RtlStringCbPrintfW(UNICODE_STRING* s, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0 || !s->Buffer || s->MaximumLength < 2) return STATUS_INVALID_PARAMETER;
  // One character is held back for the terminator: MaximumLength 10 leaves room for 4, so "hello"
  // is stored as "hell", Length 8, and STATUS_BUFFER_OVERFLOW is returned.
  size_t room = s->MaximumLength / 2 - 1;
  size_t chars = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
  for (size_t i = 0; i < chars; ++i) s->Buffer[i] = static_cast<unsigned char>(text[i]);
  s->Buffer[chars] = 0;
  s->Length = static_cast<USHORT>(chars * 2);
  return chars == static_cast<size_t>(n) ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

// Reads Length / 2 characters, not up to a terminator; each character of 0x80 or above becomes
// '?'.
std::string NarrowString(const UNICODE_STRING& s) {
  std::string out;
  for (size_t i = 0; s.Buffer && i < s.Length / 2u; ++i) {
    out.push_back(s.Buffer[i] < 0x80 ? static_cast<char>(s.Buffer[i]) : '?');
  }
  return out;
}

NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING* name,
                        ULONG deviceType, ULONG characteristics, BOOLEAN exclusive,
                        DEVICE_OBJECT** device) {
  // The default SDDL grants system, administrators and everyone.
  return IoCreateDeviceSecure(driver, extensionSize, name, deviceType, characteristics, exclusive,
                              SDDL_DEVOBJ_SYS_ALL_ADM_ALL_WORLD_ALL, nullptr, device);
}

NTSTATUS IoCreateDeviceSecure(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING* name,
                              ULONG deviceType, ULONG characteristics, BOOLEAN exclusive,
                              const char* sddl, const GUID*, DEVICE_OBJECT** device) {
  *device = nullptr;
  SECURITY_DESCRIPTOR security;
  // Bad SDDL fails before any namespace state is touched.
  if (!sddl || !ParseSddl(sddl, &security)) return STATUS_INVALID_PARAMETER;
  // The device name is kept as given, not normalized; an empty one skips the collision check and
  // stays out of deviceNames.
  std::string text = name ? NarrowString(*name) : std::string();
  std::lock_guard<std::mutex> guard(nsMutex);
  // A name held by a device or a link is refused, as IoCreateSymbolicLink refuses the other way
  // round.
  if (!text.empty() && (deviceNames.count(text) || links.count(text))) {
    return STATUS_OBJECT_NAME_COLLISION;
  }
  auto* d = new DEVICE_OBJECT;
  d->DriverObject = driver;
  d->DeviceType = deviceType;
  d->Characteristics = characteristics;
  d->Flags = DO_DEVICE_INITIALIZING;
  d->exclusive = exclusive != 0;
  d->security = security;
  d->name = text;
  AllocateExtension(d, extensionSize);
  // Pushed at the head, so DeviceObject is the driver's most recently created device.
  d->NextDevice = driver->DeviceObject;
  driver->DeviceObject = d;
  liveDevices.insert(d);
  if (!text.empty()) deviceNames[text] = d;
  *device = d;
  return STATUS_SUCCESS;
}

void IoDeleteDevice(DEVICE_OBJECT* device) {
  std::lock_guard<std::mutex> guard(nsMutex);
  // A freed device has left liveDevices, so a stale pointer is reported rather than touched;
  // deletePending catches a second delete of a device that is still open.
  if (!liveDevices.count(device) || device->deletePending) {
    ReportKernelFault("IoDeleteDevice of a device that does not exist");
    return;
  }
  // Reported, but the delete continues.
  if (device->attachedTo) ReportKernelFault("IoDeleteDevice of a device still attached");
  if (!device->name.empty()) deviceNames.erase(device->name);
  // Walking a pointer to each link lets the head and a middle device be unlinked by the same code.
  for (DEVICE_OBJECT** p = &device->DriverObject->DeviceObject; *p; p = &(*p)->NextDevice) {
    if (*p == device) {
      *p = device->NextDevice;
      break;
    }
  }
  device->deletePending = true;
  // With opens outstanding the object stays, marked pending, until ReleaseOpen drops the last one.
  if (device->openFiles == 0) FreeDevice(device);
}

NTSTATUS IoCreateSymbolicLink(UNICODE_STRING* link, UNICODE_STRING* target) {
  // Only the link is normalized; the target is stored as given and need not exist until an open
  // resolves it.
  std::string from = Normalize(NarrowString(*link));
  std::lock_guard<std::mutex> guard(nsMutex);
  if (links.count(from) || deviceNames.count(from)) return STATUS_OBJECT_NAME_COLLISION;
  links[from] = NarrowString(*target);
  return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(UNICODE_STRING* link) {
  std::lock_guard<std::mutex> guard(nsMutex);
  return links.erase(Normalize(NarrowString(*link))) ? STATUS_SUCCESS
                                                     : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT* physicalDevice, const GUID* classGuid,
                                   UNICODE_STRING*, UNICODE_STRING* symbolicLinkName) {
  std::lock_guard<std::mutex> guard(nsMutex);
  // A device sitting on another (attachedTo set) is not the bottom of a stack.
  if (!liveDevices.count(physicalDevice) || physicalDevice->attachedTo) {
    return STATUS_INVALID_DEVICE_REQUEST;  // only a physical device has interfaces
  }
  // emplace keeps an existing number, so all of a device's interfaces share one; a new device
  // takes the map's size: 0, then 1.
  auto [numbering, fresh] =
      physicalDeviceNumbers.emplace(physicalDevice, static_cast<unsigned>(physicalDeviceNumbers.size()));
  (void)fresh;
  char instance[64];
  std::snprintf(instance, sizeof instance, "\\??\\ZORVBUS#CARD#%04u#", numbering->second);
  std::string linkName = instance + GuidText(*classGuid);
  interfaces.emplace(Normalize(linkName), Interface{physicalDevice, *classGuid, false});
  StoreWide(symbolicLinkName, linkName);
  return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(UNICODE_STRING* symbolicLinkName, BOOLEAN enable) {
  std::lock_guard<std::mutex> guard(nsMutex);
  // Normalizing lets either prefix form find the entry.
  auto it = interfaces.find(Normalize(NarrowString(*symbolicLinkName)));
  if (it == interfaces.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  it->second.enabled = enable != 0;
  return STATUS_SUCCESS;
}

DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target) {
  std::lock_guard<std::mutex> guard(nsMutex);
  if (!liveDevices.count(target)) return nullptr;
  DEVICE_OBJECT* top = target;
  while (top->AttachedDevice) top = top->AttachedDevice;
  // A stack deeper than kMaxIrpStack is refused with nothing changed.
  if (top->StackSize + 1 > kMaxIrpStack) return nullptr;
  top->AttachedDevice = source;
  source->attachedTo = top;
  source->StackSize = top->StackSize + 1;
  return top;
}

void IoDetachDevice(DEVICE_OBJECT* lower) {
  std::lock_guard<std::mutex> guard(nsMutex);
  DEVICE_OBJECT* upper = lower->AttachedDevice;
  if (!upper) {
    ReportKernelFault("IoDetachDevice of a device with nothing attached");
    return;
  }
  // Both links are cleared; the upper device's StackSize stays as it was.
  upper->attachedTo = nullptr;
  lower->AttachedDevice = nullptr;
}

DEVICE_OBJECT* IoGetAttachedDevice(DEVICE_OBJECT* device) {
  std::lock_guard<std::mutex> guard(nsMutex);
  while (device->AttachedDevice) device = device->AttachedDevice;
  return device;
}

NamespaceCounts QueryNamespace() {
  std::lock_guard<std::mutex> guard(nsMutex);
  NamespaceCounts c{liveDevices.size(), deviceNames.size(), links.size(), interfaces.size(), 0};
  // Enabled interfaces are counted here rather than stored.
  for (auto& [name, i] : interfaces) c.enabledInterfaces += i.enabled ? 1 : 0;
  return c;
}

bool NameExists(const char* name) {
  std::string n = Normalize(name);
  std::lock_guard<std::mutex> guard(nsMutex);
  return deviceNames.count(n) || links.count(n);
}

std::string FirstEnabledInterface(const GUID& classGuid) {
  std::lock_guard<std::mutex> guard(nsMutex);
  for (auto& [name, i] : interfaces) {
    if (i.enabled && SameGuid(i.classGuid, classGuid)) return name;
  }
  return "";
}

namespace detail {

DEVICE_OBJECT* ReferenceDeviceByName(const std::string& raw, SECURITY_DESCRIPTOR* security) {
  std::lock_guard<std::mutex> guard(nsMutex);
  std::string name = Normalize(raw);
  DEVICE_OBJECT* device = nullptr;
  // An interface name is tried first; a disabled one resolves to nothing without falling back to
  // links.
  if (auto i = interfaces.find(name); i != interfaces.end()) {
    if (i->second.enabled) device = i->second.physicalDevice;
  } else {
    // Follows link to target: A to B to \Device\X takes 2 hops; a longer chain or a loop stops
    // after 8 and resolves only if that name is a device's.
    for (int hops = 0; hops < 8 && links.count(name); ++hops) name = links[name];
    if (auto d = deviceNames.find(name); d != deviceNames.end()) device = d->second;
  }
  // A device found by name cannot be pending, as its name goes at delete, but one found through an
  // interface can be.
  if (!device || device->deletePending) return nullptr;
  *security = device->security;
  // Each group is granted only if every device up the stack grants it: an everyone grant below and
  // SDDL_DEVOBJ_SYS_ALL_ADM_ALL on top leave everyone false.
  while (device->AttachedDevice) {
    device = device->AttachedDevice;
    security->system &= device->security.system;
    security->administrators &= device->security.administrators;
    security->everyone &= device->security.everyone;
  }
  if (device->deletePending) return nullptr;
  // The open is counted on the top device, so ReleaseOpen must be given that one.
  ++device->openFiles;
  return device;
}

void ReleaseOpen(DEVICE_OBJECT* device) {
  std::lock_guard<std::mutex> guard(nsMutex);
  // The last release of a deleted device frees it here.
  if (--device->openFiles == 0 && device->deletePending) FreeDevice(device);
}

}  // namespace detail
}  // namespace kernel
