#include "platform/kernel/io_space.h"

#include <sys/mman.h>

#include <iterator>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "platform/kernel/io_space_internal.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/user_space_internal.h"

namespace kernel {

MmioDevice::~MmioDevice() = default;

namespace {

constexpr uint64_t kBusBase = 0xF0000000ull;
constexpr uint64_t kBusSlot = 0x100000ull;

struct BusDevice {
  MmioDevice* device;
  uint64_t base;
  uint64_t length;
};

struct View {
  size_t bytes;
  uint64_t busAddress;
};

// One lock for devices and views; register accesses hold it shared across the
// device's handler, so a device cannot leave the bus under an access.
std::shared_mutex busMutex;
std::map<uint64_t, BusDevice> devicesByBase;
std::map<uintptr_t, View> views;
uint64_t nextSlot = kBusBase;

BusDevice* DeviceAt(uint64_t bus, uint64_t bytes) {
  auto it = devicesByBase.upper_bound(bus);
  if (it == devicesByBase.begin()) return nullptr;
  --it;
  BusDevice& d = it->second;
  if (bus + bytes > d.base + d.length) return nullptr;
  return &d;
}

// The device and offset an access at address reaches, with busMutex held.
bool Resolve(const volatile void* address, MmioDevice** device, ULONG* offset) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  auto it = views.upper_bound(a);
  if (it == views.begin()) return false;
  --it;
  if (a + 4 > it->first + it->second.bytes) return false;
  uint64_t bus = it->second.busAddress + (a - it->first);
  BusDevice* d = DeviceAt(bus, 4);
  if (!d || (bus & 3) != 0) return false;
  *device = d->device;
  *offset = static_cast<ULONG>(bus - d->base);
  return true;
}

}  // namespace

PHYSICAL_ADDRESS AttachBusDevice(MmioDevice* device, ULONG length) {
  std::unique_lock<std::shared_mutex> lock(busMutex);
  uint64_t base = nextSlot;
  uint64_t slots = (static_cast<uint64_t>(length) + kBusSlot - 1) / kBusSlot;
  nextSlot += (slots ? slots : 1) * kBusSlot;
  if (nextSlot > 0x100000000ull) nextSlot = kBusBase;  // wraps only in very long test runs
  devicesByBase[base] = BusDevice{device, base, length};
  return MakeLargeInteger(static_cast<LONGLONG>(base));
}

void DetachBusDevice(MmioDevice* device) {
  std::unique_lock<std::shared_mutex> lock(busMutex);
  for (auto it = devicesByBase.begin(); it != devicesByBase.end();) {
    it = it->second.device == device ? devicesByBase.erase(it) : std::next(it);
  }
}

ULONG READ_REGISTER_ULONG(volatile ULONG* address) {
  std::shared_lock<std::shared_mutex> lock(busMutex);
  MmioDevice* device;
  ULONG offset;
  if (!Resolve(address, &device, &offset)) {
    lock.unlock();
    ReportKernelFault("register read outside every device mapping");
    return 0xFFFFFFFFu;
  }
  return device->MmioRead(offset);
}

void WRITE_REGISTER_ULONG(volatile ULONG* address, ULONG value) {
  std::shared_lock<std::shared_mutex> lock(busMutex);
  MmioDevice* device;
  ULONG offset;
  if (!Resolve(address, &device, &offset)) {
    lock.unlock();
    ReportKernelFault("register write outside every device mapping");
    return;
  }
  device->MmioWrite(offset, value);
}

void READ_REGISTER_BUFFER_ULONG(volatile ULONG* address, ULONG* buffer, ULONG count) {
  for (ULONG i = 0; i < count; ++i) buffer[i] = READ_REGISTER_ULONG(address + i);
}

void WRITE_REGISTER_BUFFER_ULONG(volatile ULONG* address, const ULONG* buffer, ULONG count) {
  for (ULONG i = 0; i < count; ++i) WRITE_REGISTER_ULONG(address + i, buffer[i]);
}

namespace detail {

void* MapIoView(uint64_t busAddress, size_t bytes, bool inUserSpace) {
  if (bytes == 0) return nullptr;
  std::unique_lock<std::shared_mutex> lock(busMutex);
  if (!DeviceAt(busAddress, bytes)) return nullptr;
  // Reserved, inaccessible address space: the view's addresses are unique and
  // any direct load or store through them traps, as only register accesses
  // may reach a device.
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  void* base = inUserSpace ? MapInUserSpace(bytes, PROT_NONE, flags, -1, 0)
                           : mmap(nullptr, bytes, PROT_NONE, flags, -1, 0);
  if (base == MAP_FAILED || base == nullptr) return nullptr;
  views[reinterpret_cast<uintptr_t>(base)] = View{bytes, busAddress};
  return base;
}

bool FindIoView(const void* address, size_t bytes, IoView* out) {
  std::shared_lock<std::shared_mutex> lock(busMutex);
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  auto it = views.upper_bound(a);
  if (it == views.begin()) return false;
  --it;
  if (a + bytes > it->first + it->second.bytes) return false;
  uint64_t bus = it->second.busAddress + (a - it->first);
  BusDevice* d = DeviceAt(bus, bytes);
  out->device = d ? d->device : nullptr;
  out->busAddress = bus;
  return true;
}

bool UnmapIoView(void* base, size_t bytes) {
  std::unique_lock<std::shared_mutex> lock(busMutex);
  auto it = views.find(reinterpret_cast<uintptr_t>(base));
  if (it == views.end() || it->second.bytes != bytes) return false;
  views.erase(it);
  munmap(base, bytes);
  return true;
}

}  // namespace detail
}  // namespace kernel
