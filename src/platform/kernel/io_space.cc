#include "platform/kernel/io_space.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "platform/kernel/io_space_internal.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/user_space_internal.h"
#include "platform/win32/process_barrier.h"

namespace kernel {

MmioDevice::~MmioDevice() = default;

void MmioDevice::MmioReadBuffer(ULONG offset, ULONG* buffer, ULONG count) {
  for (ULONG i = 0; i < count; ++i) buffer[i] = MmioRead(offset + 4 * i);
}

void MmioDevice::MmioWriteBuffer(ULONG offset, const ULONG* buffer, ULONG count) {
  for (ULONG i = 0; i < count; ++i) MmioWrite(offset + 4 * i, buffer[i]);
}

void MmioDevice::MmioBeginRun() {}
void MmioDevice::MmioEndRun() {}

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

// One lock for devices and views. A register access takes it only when its
// thread has not resolved the access's view since the last change (then it
// holds it shared across the device's handler, as a device cannot leave the
// bus under an access); otherwise the access goes through the thread's own
// record of that view.
std::shared_mutex busMutex;
std::map<uint64_t, BusDevice> devicesByBase;
std::map<uintptr_t, View> views;
uint64_t nextSlot = kBusBase;

// Moves on whenever a device leaves or a view goes: a thread's record of a
// view holds only while it is unchanged.
std::atomic<uint64_t> busGeneration{0};

// A thread's register accesses that go without the lock mark themselves on
// the thread's slot: odd while one is in flight. A device leaves the bus
// once every access that was in flight when it left is over.
struct alignas(64) AccessSlot {
  std::atomic<uint64_t> sequence{0};
  bool inUse = false;  // under slotsMutex
};

// With the system's process-wide barrier, an access marks its slot with a
// plain store and a device that leaves pays for the ordering; without it
// (or under ThreadSanitizer, which cannot see that barrier) each mark is a
// full fence of its own.
std::atomic<bool> processBarrier{false};

// Once, at the first device: the barrier registered for the process.
void SetUpProcessBarrier() {
  if (!plat::kThreadSanitizer && plat::ProcessBarrierAvailable()) processBarrier.store(true, std::memory_order_relaxed);
}

// Every thread of the process past a full fence.
void ProcessWideFence() {
  if (processBarrier.load(std::memory_order_relaxed)) plat::ProcessBarrier();
}

std::mutex slotsMutex;
// Never freed: a slot of a thread that ended serves the next new thread.
std::vector<AccessSlot*>& Slots() {
  static auto* slots = new std::vector<AccessSlot*>;
  return *slots;
}

struct ThreadSlot {
  AccessSlot* slot = nullptr;
  ~ThreadSlot();
};

// The part of a view that lies in its device, with the device offset of its
// first byte, so that an access through it is two comparisons and an add.
struct ResolvedView {
  uintptr_t start = 0;
  uintptr_t end = 0;
  uint64_t offsetAtStart = 0;
  MmioDevice* device = nullptr;
  uint64_t generation = ~uint64_t{0};
};

// What a thread keeps for its accesses: in the static thread storage, as the
// platform library is loaded with the program, so that reaching it is no call.
struct ThreadAccesses {
  AccessSlot* slot = nullptr;
  unsigned depth = 0;  // accesses in progress (nested: a handler's own)
  bool ended = false;  // the thread gave its slot back
  ResolvedView lastView;
};
[[gnu::tls_model("initial-exec")]] thread_local ThreadAccesses threadAccesses;

// At the thread's end: its slot serves the next new thread, and accesses it
// still makes (from later destructors) go under the lock.
ThreadSlot::~ThreadSlot() {
  if (!slot) return;
  threadAccesses.slot = nullptr;
  threadAccesses.ended = true;
  std::lock_guard<std::mutex> guard(slotsMutex);
  slot->inUse = false;
}

AccessSlot* TakeSlot() {
  thread_local ThreadSlot owner;
  std::lock_guard<std::mutex> guard(slotsMutex);
  std::vector<AccessSlot*>& slots = Slots();
  for (AccessSlot* s : slots) {
    if (!s->inUse) {
      owner.slot = s;
      break;
    }
  }
  if (!owner.slot) owner.slot = slots.emplace_back(new AccessSlot);
  owner.slot->inUse = true;
  return owner.slot;
}

// Returns once every access without the lock that was in flight at the call
// is over (the caller has moved busGeneration on first).
void WaitForAccessesInFlight() {
  ProcessWideFence();
  std::lock_guard<std::mutex> guard(slotsMutex);
  for (AccessSlot* s : Slots()) {
    if (s == threadAccesses.slot && threadAccesses.depth > 0) continue;  // the caller's own access
    const uint64_t seen = s->sequence.load(std::memory_order_seq_cst);
    if ((seen & 1) == 0) continue;
    for (int spins = 0; s->sequence.load(std::memory_order_acquire) == seen; ++spins) {
      if (spins > 64) std::this_thread::yield();
    }
  }
}

BusDevice* DeviceAt(uint64_t bus, uint64_t bytes) {
  auto it = devicesByBase.upper_bound(bus);
  if (it == devicesByBase.begin()) return nullptr;
  --it;
  BusDevice& d = it->second;
  if (bus + bytes > d.base + d.length) return nullptr;
  return &d;
}

// The device and offset an access of bytes at address reaches, with
// busMutex held; the view and device go to the thread's record.
bool Resolve(const volatile void* address, ULONG bytes, MmioDevice** device, ULONG* offset) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  auto it = views.upper_bound(a);
  if (it == views.begin()) return false;
  --it;
  if (a + bytes > it->first + it->second.bytes) return false;
  uint64_t bus = it->second.busAddress + (a - it->first);
  BusDevice* d = DeviceAt(bus, bytes);
  if (!d || (bus & 3) != 0) return false;
  *device = d->device;
  *offset = static_cast<ULONG>(bus - d->base);
  // Device bases are slot-aligned, so an offset's alignment is the bus address's.
  const uint64_t viewBus = it->second.busAddress;
  const uint64_t skipped = viewBus < d->base ? d->base - viewBus : 0;
  ResolvedView& record = threadAccesses.lastView;
  record.start = it->first + skipped;
  record.end = std::min<uint64_t>(it->first + it->second.bytes, it->first + (d->base + d->length - viewBus));
  record.offsetAtStart = viewBus + skipped - d->base;
  record.device = d->device;
  record.generation = busGeneration.load(std::memory_order_relaxed);
  return true;
}

// Resolve under busMutex, let go before the caller uses the device (which
// the caller's mark keeps on the bus).
bool ResolveUnderLock(const volatile void* address, ULONG bytes, MmioDevice** device, ULONG* offset) {
  std::shared_lock<std::shared_mutex> lock(busMutex);
  return Resolve(address, bytes, device, offset);
}

// The thread's accesses without the lock are marked on its slot while the
// outermost one is in flight (an access inside another, such as a device's
// handler that reaches the bus, or an access in a run, goes under the outer
// one's mark). False when the thread gave its slot back (nothing marked).
[[gnu::always_inline]] inline bool EnterAccess(ThreadAccesses& mine) {
  if (!mine.slot) {
    if (mine.ended) return false;
    mine.slot = TakeSlot();
  }
  if (mine.depth++ > 0) return true;
  AccessSlot& slot = *mine.slot;
  const uint64_t sequence = slot.sequence.load(std::memory_order_relaxed);
  if (processBarrier.load(std::memory_order_relaxed)) {
    slot.sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    slot.sequence.store(sequence + 1, std::memory_order_seq_cst);
  }
  return true;
}

[[gnu::always_inline]] inline void LeaveAccess(ThreadAccesses& mine) {
  if (--mine.depth > 0) return;
  AccessSlot& slot = *mine.slot;
  slot.sequence.store(slot.sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// Serves an access through the thread's record of its view, inside a mark;
// false when the record does not hold (nothing done).
template <class Access>
bool ServeThroughRecord(const ThreadAccesses& mine, const volatile void* address, ULONG bytes, Access access) {
  const ResolvedView& v = mine.lastView;
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  if (busGeneration.load(std::memory_order_seq_cst) != v.generation || a < v.start || a + bytes > v.end) return false;
  const uint64_t offset = v.offsetAtStart + (a - v.start);
  if ((offset & 3) != 0) return false;
  access(v.device, static_cast<ULONG>(offset));
  return true;
}

// An access of bytes at address (false: no device mapping covers it). Inside
// the thread's mark it goes through the thread's record, or finds the device
// under the lock and serves the access after letting go of it: the mark keeps
// a leaving device on the bus meanwhile, and the device may take its own lock
// (which a run of accesses holds from its start) without the bus lock held.
// A thread that gave its slot back serves the access under the lock.
template <class Access>
bool AccessRegisters(const volatile void* address, ULONG bytes, Access access) {
  MmioDevice* device;
  ULONG offset;
  ThreadAccesses& mine = threadAccesses;
  if (EnterAccess(mine)) {
    bool served = ServeThroughRecord(mine, address, bytes, access);
    if (!served && ResolveUnderLock(address, bytes, &device, &offset)) {
      access(device, offset);
      served = true;
    }
    LeaveAccess(mine);
    return served;
  }
  std::shared_lock<std::shared_mutex> lock(busMutex);
  if (!Resolve(address, bytes, &device, &offset)) return false;
  access(device, offset);
  return true;
}

}  // namespace

PHYSICAL_ADDRESS AttachBusDevice(MmioDevice* device, ULONG length) {
  SetUpProcessBarrier();
  std::unique_lock<std::shared_mutex> lock(busMutex);
  uint64_t base = nextSlot;
  uint64_t slots = (static_cast<uint64_t>(length) + kBusSlot - 1) / kBusSlot;
  nextSlot += (slots ? slots : 1) * kBusSlot;
  if (nextSlot > 0x100000000ull) nextSlot = kBusBase;  // wraps only in very long test runs
  devicesByBase[base] = BusDevice{device, base, length};
  return MakeLargeInteger(static_cast<LONGLONG>(base));
}

void DetachBusDevice(MmioDevice* device) {
  {
    std::unique_lock<std::shared_mutex> lock(busMutex);
    for (auto it = devicesByBase.begin(); it != devicesByBase.end();) {
      it = it->second.device == device ? devicesByBase.erase(it) : std::next(it);
    }
    busGeneration.fetch_add(1, std::memory_order_seq_cst);
  }
  // Outside the lock: an access in flight may make another under the lock.
  WaitForAccessesInFlight();
}

ULONG READ_REGISTER_ULONG(volatile ULONG* address) {
  ULONG value = 0xFFFFFFFFu;
  if (!AccessRegisters(address, 4, [&](MmioDevice* d, ULONG offset) { value = d->MmioRead(offset); })) {
    ReportKernelFault("register read outside every device mapping");
  }
  return value;
}

void WRITE_REGISTER_ULONG(volatile ULONG* address, ULONG value) {
  if (!AccessRegisters(address, 4, [&](MmioDevice* d, ULONG offset) { d->MmioWrite(offset, value); })) {
    ReportKernelFault("register write outside every device mapping");
  }
}

// The whole range at once when one device mapping covers it; else register
// by register, each outside the mappings a fault of its own.
void READ_REGISTER_BUFFER_ULONG(volatile ULONG* address, ULONG* buffer, ULONG count) {
  if (count == 0) return;
  if (count < 0x40000000u &&
      AccessRegisters(address, 4 * count, [&](MmioDevice* d, ULONG offset) { d->MmioReadBuffer(offset, buffer, count); })) {
    return;
  }
  for (ULONG i = 0; i < count; ++i) buffer[i] = READ_REGISTER_ULONG(address + i);
}

void WRITE_REGISTER_BUFFER_ULONG(volatile ULONG* address, const ULONG* buffer, ULONG count) {
  if (count == 0) return;
  if (count < 0x40000000u &&
      AccessRegisters(address, 4 * count, [&](MmioDevice* d, ULONG offset) { d->MmioWriteBuffer(offset, buffer, count); })) {
    return;
  }
  for (ULONG i = 0; i < count; ++i) WRITE_REGISTER_ULONG(address + i, buffer[i]);
}

// The run holds its thread's mark, so that the device stays until its end.
RegisterRun::RegisterRun(const volatile void* address) {
  ThreadAccesses& mine = threadAccesses;
  if (!EnterAccess(mine)) return;
  MmioDevice* device = nullptr;
  const auto find = [&](MmioDevice* d, ULONG) { device = d; };
  if (!ServeThroughRecord(mine, address, 4, find)) {
    // Not resolved since the last change: the record is made under the lock.
    ULONG offset;
    if (!ResolveUnderLock(address, 4, &device, &offset)) device = nullptr;
  }
  if (!device) {
    LeaveAccess(mine);
    return;
  }
  device_ = device;
  device_->MmioBeginRun();
}

RegisterRun::~RegisterRun() {
  if (!device_) return;
  device_->MmioEndRun();
  LeaveAccess(threadAccesses);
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
  busGeneration.fetch_add(1, std::memory_order_seq_cst);
  munmap(base, bytes);
  return true;
}

}  // namespace detail
}  // namespace kernel
