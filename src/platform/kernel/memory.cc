#include "platform/kernel/memory.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/kernel/io_space_internal.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/user_space_internal.h"

namespace kernel {

namespace {

constexpr uint64_t kPage = 4096;
// The machine's memory as the bus sees it: device ranges start at 0xF0000000.
constexpr uint64_t kRamBase = 0x00100000ull;
constexpr uint64_t kRamTop = 0xF0000000ull;

// A freed block no larger than this, that was never mapped through a
// descriptor, keeps its memory file and view for the next block of its size:
// a new file, its view and its first page faults cost more than most small
// blocks are used for. At most kSpareBytesMax are kept so.
constexpr size_t kReusableBytes = 64 * 1024;
constexpr size_t kSpareBytesMax = 256 * 1024;  // 64 one-page blocks

uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

struct Block {
  int fd;
  uint8_t* kernelView;
  size_t bytes;
  size_t viewBytes;
  uint64_t physical;
  ULONG tag;
  bool contiguous;
  bool mapped = false;  // a descriptor made a second view of its file
};

struct Mapping {
  MDL* mdl;
  void* viewStart;
  size_t viewBytes;
  void* userAddress;
  bool io;
  UserProcess* process;  // null for a kernel-mode mapping
};

}  // namespace

struct MdlState {
  bool built = false;
  bool io = false;
  uint64_t busAddress = 0;  // a device range: its bus address
  Mapping* mapping = nullptr;
};

namespace {

std::mutex memMutex;
std::map<uintptr_t, Block*> blocksByAddress;
std::map<uint64_t, Block*> blocksByPhysical;
std::map<UserProcess*, std::set<Mapping*>> mappingsByProcess;
std::set<MDL*> liveMdls;
std::multimap<size_t, Block*> spareBlocks;  // by view size; poisoned, in no other map
size_t spareBytes = 0;
MemoryLedger ledger;
unsigned failCountdown = 0;

[[gnu::tls_model("initial-exec")]] constinit thread_local UserProcess* currentProcess = nullptr;

// With memMutex held.
Block* BlockAt(const void* address, size_t bytes) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  auto it = blocksByAddress.upper_bound(a);
  if (it == blocksByAddress.begin()) return nullptr;
  --it;
  Block* b = it->second;
  if (a + bytes > it->first + b->bytes) return nullptr;
  return b;
}

Block* BlockAtPhysical(uint64_t physical, size_t bytes) {
  auto it = blocksByPhysical.upper_bound(physical);
  if (it == blocksByPhysical.begin()) return nullptr;
  --it;
  Block* b = it->second;
  if (physical + bytes > b->physical + b->bytes) return nullptr;
  return b;
}

// First fit in the physical space, page aligned, not crossing a multiple of
// boundary. Returns false when nothing fits.
bool PlacePhysical(uint64_t bytes, uint64_t lowest, uint64_t highest, uint64_t boundary,
                   uint64_t* out) {
  if (boundary && bytes > boundary) return false;
  uint64_t candidate = RoundUp(lowest > kRamBase ? lowest : kRamBase, kPage);
  uint64_t top = highest + 1 < kRamTop ? highest + 1 : kRamTop;
  auto fix = [&](uint64_t c) {
    if (boundary && c / boundary != (c + bytes - 1) / boundary) c = RoundUp(c, boundary);
    return c;
  };
  candidate = fix(candidate);
  for (auto& [start, block] : blocksByPhysical) {
    if (candidate + bytes <= start) break;
    uint64_t end = RoundUp(start + block->viewBytes, kPage);
    if (end > candidate) candidate = fix(end);
  }
  if (candidate + bytes > top) return false;
  *out = candidate;
  return true;
}

bool ConsumeFailure() {
  if (failCountdown == 0) return false;
  return --failCountdown == 0;
}

// A spare block of viewBytes made fresh (all zeros, addressable), or a new
// memory file and its view; null when the system gives none.
Block* TakeSpareOrCreate(size_t viewBytes) {
  auto spare = spareBlocks.find(viewBytes);
  if (spare != spareBlocks.end()) {
    Block* b = spare->second;
    spareBlocks.erase(spare);
    spareBytes -= viewBytes;
    ASAN_UNPOISON_MEMORY_REGION(b->kernelView, viewBytes);
    std::memset(b->kernelView, 0, viewBytes);
    return b;
  }
  int fd = memfd_create("kernel-block", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(viewBytes)) != 0) {
    close(fd);
    return nullptr;
  }
  void* view = mmap(nullptr, viewBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  return new Block{fd, static_cast<uint8_t*>(view), 0, viewBytes, 0, 0, false};
}

// Keeps a freed block as a spare, its memory poisoned so that a use after the
// free is still caught under the address sanitizer, or gives it back to the
// system. A block a descriptor has mapped never becomes a spare: a view of its
// file may outlive the free, and must never show a later block.
void RetireBlock(Block* b) {
  if (!b->mapped && b->viewBytes <= kReusableBytes && spareBytes + b->viewBytes <= kSpareBytesMax) {
    ASAN_POISON_MEMORY_REGION(b->kernelView, b->viewBytes);
    // Ahead of the other spares of its size: the last freed is the next used.
    spareBlocks.emplace_hint(spareBlocks.lower_bound(b->viewBytes), b->viewBytes, b);
    spareBytes += b->viewBytes;
    return;
  }
  // A client view keeps the pages alive (the memory file) until it goes.
  munmap(b->kernelView, b->viewBytes);
  close(b->fd);
  delete b;
}

Block* NewBlock(size_t bytes, uint64_t lowest, uint64_t highest, uint64_t boundary, ULONG tag,
                bool contiguous) {
  if (bytes == 0) return nullptr;
  std::lock_guard<std::mutex> guard(memMutex);
  if (ConsumeFailure()) return nullptr;
  uint64_t physical;
  size_t viewBytes = RoundUp(bytes, kPage);
  if (!PlacePhysical(viewBytes, lowest, highest, boundary, &physical)) return nullptr;
  Block* b = TakeSpareOrCreate(viewBytes);
  if (!b) return nullptr;
  b->bytes = bytes;
  b->physical = physical;
  b->tag = tag;
  b->contiguous = contiguous;
  blocksByAddress[reinterpret_cast<uintptr_t>(b->kernelView)] = b;
  blocksByPhysical[physical] = b;
  ++ledger.liveAllocations;
  ++ledger.allocations;
  return b;
}

void FreeBlock(void* base, bool contiguous, ULONG tag, const char* what) {
  std::lock_guard<std::mutex> guard(memMutex);
  auto it = blocksByAddress.find(reinterpret_cast<uintptr_t>(base));
  if (it == blocksByAddress.end() || it->second->contiguous != contiguous) {
    ReportKernelFault(what);
    return;
  }
  if (!contiguous && it->second->tag != tag) {
    ReportKernelFault("ExFreePoolWithTag with another tag than the allocation's");
    return;
  }
  Block* b = it->second;
  blocksByAddress.erase(it);
  blocksByPhysical.erase(b->physical);
  RetireBlock(b);
  --ledger.liveAllocations;
  ++ledger.frees;
}

// A device view found here is handed back to be removed once memMutex is
// released: the bus lock is never taken under memMutex, since device models
// reach memory (memMutex) from inside register accesses (bus lock).
struct IoViewToRemove {
  void* start = nullptr;
  size_t bytes = 0;
  void Remove() {
    if (start) detail::UnmapIoView(start, bytes);
  }
};

IoViewToRemove UnmapLocked(Mapping* m) {
  IoViewToRemove later;
  if (m->io) {
    later = {m->viewStart, m->viewBytes};
  } else {
    munmap(m->viewStart, m->viewBytes);
  }
  if (m->process) {
    mappingsByProcess[m->process].erase(m);
    --ledger.liveUserMappings;
  }
  m->mdl->state->mapping = nullptr;
  delete m;
  return later;
}

}  // namespace

void* ExAllocatePoolWithTag(POOL_TYPE, size_t bytes, ULONG tag) {
  Block* b = NewBlock(bytes, 0, kRamTop - 1, 0, tag, false);
  return b ? b->kernelView : nullptr;
}

void ExFreePoolWithTag(void* block, ULONG tag) {
  FreeBlock(block, false, tag, "ExFreePoolWithTag of a block that is not allocated");
}

void* MmAllocateContiguousMemorySpecifyCache(size_t bytes, PHYSICAL_ADDRESS lowest,
                                             PHYSICAL_ADDRESS highest, PHYSICAL_ADDRESS boundary,
                                             MEMORY_CACHING_TYPE) {
  Block* b = NewBlock(bytes, static_cast<uint64_t>(lowest.QuadPart),
                      static_cast<uint64_t>(highest.QuadPart),
                      static_cast<uint64_t>(boundary.QuadPart), 0, true);
  return b ? b->kernelView : nullptr;
}

void MmFreeContiguousMemory(void* base) {
  FreeBlock(base, true, 0, "MmFreeContiguousMemory of memory that is not allocated");
}

PHYSICAL_ADDRESS MmGetPhysicalAddress(const void* address) {
  std::lock_guard<std::mutex> guard(memMutex);
  Block* b = BlockAt(address, 1);
  if (!b) return MakeLargeInteger(0);
  return MakeLargeInteger(static_cast<LONGLONG>(
      b->physical + (static_cast<const uint8_t*>(address) - b->kernelView)));
}

void* MmMapIoSpace(PHYSICAL_ADDRESS physical, size_t bytes, MEMORY_CACHING_TYPE) {
  {
    std::lock_guard<std::mutex> guard(memMutex);
    if (ConsumeFailure()) return nullptr;
  }
  void* view = detail::MapIoView(static_cast<uint64_t>(physical.QuadPart), bytes, false);
  std::lock_guard<std::mutex> guard(memMutex);
  if (view) ++ledger.liveIoMappings;
  return view;
}

void MmUnmapIoSpace(void* base, size_t bytes) {
  if (!detail::UnmapIoView(base, bytes)) {
    ReportKernelFault("MmUnmapIoSpace of a range that is not mapped");
    return;
  }
  std::lock_guard<std::mutex> guard(memMutex);
  --ledger.liveIoMappings;
}

MDL* IoAllocateMdl(void* virtualAddress, ULONG length, BOOLEAN, BOOLEAN, IRP*) {
  if (length == 0) return nullptr;
  std::lock_guard<std::mutex> guard(memMutex);
  MDL* mdl = new MDL;
  mdl->StartVa = virtualAddress;
  mdl->ByteCount = length;
  mdl->state = new MdlState;
  liveMdls.insert(mdl);
  ++ledger.liveMdls;
  return mdl;
}

void MmBuildMdlForNonPagedPool(MDL* mdl) {
  {
    std::lock_guard<std::mutex> guard(memMutex);
    if (!liveMdls.count(mdl)) {
      ReportKernelFault("MmBuildMdlForNonPagedPool on an unknown descriptor");
      return;
    }
    MdlState* s = mdl->state;
    if (BlockAt(mdl->StartVa, mdl->ByteCount)) {
      s->built = true;
      return;
    }
  }
  detail::IoView io;
  if (detail::FindIoView(mdl->StartVa, mdl->ByteCount, &io) && io.device) {
    std::lock_guard<std::mutex> guard(memMutex);
    mdl->state->built = true;
    mdl->state->io = true;
    mdl->state->busAddress = io.busAddress;
    return;
  }
  ReportKernelFault("MmBuildMdlForNonPagedPool on memory that is not non-paged");
}

void* MmMapLockedPagesSpecifyCache(MDL* mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE, void*,
                                   ULONG, ULONG) {
  std::unique_lock<std::mutex> lock(memMutex);
  if (!liveMdls.count(mdl) || !mdl->state->built) {
    ReportKernelFault("mapping a descriptor that was not built");
    return nullptr;
  }
  MdlState* s = mdl->state;
  if (s->mapping) {
    ReportKernelFault("mapping a descriptor that is already mapped");
    return nullptr;
  }
  UserProcess* process = mode == UserMode ? currentProcess : nullptr;
  if (mode == UserMode && !process) return nullptr;  // a system thread has no user space
  if (ConsumeFailure()) return nullptr;
  auto* m = new Mapping{mdl, nullptr, 0, nullptr, s->io, process};
  if (s->io) {
    m->viewBytes = mdl->ByteCount;
    uint64_t bus = s->busAddress;
    lock.unlock();
    m->viewStart = detail::MapIoView(bus, mdl->ByteCount, process != nullptr);
    lock.lock();
    m->userAddress = m->viewStart;
  } else {
    // Looked up again: the block may have been freed since the build.
    Block* block = BlockAt(mdl->StartVa, mdl->ByteCount);
    if (!block) {
      delete m;
      ReportKernelFault("mapping a descriptor whose memory was freed");
      return nullptr;
    }
    uint64_t offset = static_cast<uint64_t>(static_cast<uint8_t*>(mdl->StartVa) - block->kernelView);
    uint64_t pageStart = offset / kPage * kPage;
    m->viewBytes = RoundUp(offset + mdl->ByteCount, kPage) - pageStart;
    const auto at = static_cast<off_t>(pageStart);
    void* v = process ? detail::MapInUserSpace(m->viewBytes, PROT_READ | PROT_WRITE, MAP_SHARED, block->fd, at)
                      : mmap(nullptr, m->viewBytes, PROT_READ | PROT_WRITE, MAP_SHARED, block->fd, at);
    m->viewStart = v == MAP_FAILED ? nullptr : v;
    if (m->viewStart) {
      block->mapped = true;
      m->userAddress = static_cast<uint8_t*>(v) + (offset - pageStart);
    }
  }
  if (!m->viewStart) {
    delete m;
    return nullptr;
  }
  s->mapping = m;
  if (process) {
    mappingsByProcess[process].insert(m);
    ++ledger.liveUserMappings;
    ++ledger.userMappings;
  }
  return m->userAddress;
}

void MmUnmapLockedPages(void* base, MDL* mdl) {
  std::unique_lock<std::mutex> guard(memMutex);
  if (!liveMdls.count(mdl) || !mdl->state->mapping || mdl->state->mapping->userAddress != base) {
    ReportKernelFault("MmUnmapLockedPages of a mapping that does not exist");
    return;
  }
  Mapping* m = mdl->state->mapping;
  if (m->process && m->process != currentProcess) {
    ReportKernelFault("MmUnmapLockedPages outside the mapping's process");
  }
  if (m->process) ++ledger.userUnmaps;
  IoViewToRemove later = UnmapLocked(m);
  guard.unlock();
  later.Remove();
}

void IoFreeMdl(MDL* mdl) {
  IoViewToRemove later;
  {
    std::lock_guard<std::mutex> guard(memMutex);
    if (!liveMdls.erase(mdl)) {
      ReportKernelFault("IoFreeMdl of a descriptor that is not allocated");
      return;
    }
    if (mdl->state->mapping) {
      ReportKernelFault("IoFreeMdl of a descriptor that is still mapped");
      later = UnmapLocked(mdl->state->mapping);
    }
    delete mdl->state;
    delete mdl;
    --ledger.liveMdls;
  }
  later.Remove();
}

MemoryLedger QueryMemoryLedger() {
  std::lock_guard<std::mutex> guard(memMutex);
  return ledger;
}

std::vector<LiveAllocation> ListLiveAllocations() {
  std::lock_guard<std::mutex> guard(memMutex);
  std::vector<LiveAllocation> out;
  for (auto& [address, b] : blocksByAddress) out.push_back({b->tag, b->bytes, b->physical});
  return out;
}

void FailAllocationAfter(unsigned n) {
  std::lock_guard<std::mutex> guard(memMutex);
  failCountdown = n;
}

bool PhysicalRead(uint64_t physical, void* out, size_t bytes) {
  std::lock_guard<std::mutex> guard(memMutex);
  Block* b = BlockAtPhysical(physical, bytes);
  if (!b) {
    ReportKernelFault("device read from physical memory that is not allocated");
    return false;
  }
  std::memcpy(out, b->kernelView + (physical - b->physical), bytes);
  return true;
}

bool PhysicalWrite(uint64_t physical, const void* data, size_t bytes) {
  std::lock_guard<std::mutex> guard(memMutex);
  Block* b = BlockAtPhysical(physical, bytes);
  if (!b) {
    ReportKernelFault("device write to physical memory that is not allocated");
    return false;
  }
  std::memcpy(b->kernelView + (physical - b->physical), data, bytes);
  return true;
}

UserProcess* CurrentUserProcess() { return currentProcess; }

namespace detail {

UserProcess* SetCurrentUserProcess(UserProcess* process) {
  UserProcess* previous = currentProcess;
  currentProcess = process;
  return previous;
}

void TearDownUserMappings(UserProcess* process) {
  std::vector<IoViewToRemove> later;
  {
    std::lock_guard<std::mutex> guard(memMutex);
    auto it = mappingsByProcess.find(process);
    if (it == mappingsByProcess.end()) return;
    std::set<Mapping*> left = it->second;
    for (Mapping* m : left) {
      ++ledger.userMappingsTornDown;
      later.push_back(UnmapLocked(m));
    }
    mappingsByProcess.erase(process);
  }
  for (IoViewToRemove& v : later) v.Remove();
}

bool InUserMapping(const UserProcess* process, uintptr_t address, size_t bytes) {
  std::lock_guard<std::mutex> guard(memMutex);
  auto it = mappingsByProcess.find(const_cast<UserProcess*>(process));
  if (it == mappingsByProcess.end()) return false;
  for (const Mapping* m : it->second) {
    const auto start = reinterpret_cast<uintptr_t>(m->viewStart);
    if (address >= start && bytes <= m->viewBytes && address - start <= m->viewBytes - bytes) return true;
  }
  return false;
}

size_t UserMappingCount(const UserProcess* process) {
  std::lock_guard<std::mutex> guard(memMutex);
  auto it = mappingsByProcess.find(const_cast<UserProcess*>(process));
  return it == mappingsByProcess.end() ? 0 : it->second.size();
}

}  // namespace detail
}  // namespace kernel
