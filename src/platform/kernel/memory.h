// Memory the driver allocates and maps: non-paged pool, physically contiguous
// buffers with 32-bit physical addresses, device memory (a card's register
// window) and memory descriptors that map a kernel range into the client.
//
// Every block is backed by its own memory file, so a user mapping is a second
// view of the same pages, as on the real system. A small block that was never
// mapped keeps its file when freed, for the next block of its size (handed out
// zeroed, with a physical address of its own); until then its memory is
// poisoned for the address sanitizer, so a use after the free is caught.
//
// The layer keeps a ledger of every allocation and mapping, so tests can check
// that each is released exactly once; releasing one twice, or one it never
// gave out, is reported as a kernel fault rather than crashing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/ntdef.h"

namespace kernel {

enum POOL_TYPE { NonPagedPool, PagedPool };
enum MEMORY_CACHING_TYPE { MmNonCached, MmCached, MmWriteCombined };
enum KPROCESSOR_MODE { KernelMode, UserMode };
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

PLAT_API void* ExAllocatePoolWithTag(POOL_TYPE type, size_t bytes, ULONG tag);
PLAT_API void ExFreePoolWithTag(void* block, ULONG tag);

// Physically contiguous memory between lowest and highest that does not cross a
// multiple of boundary (0: no constraint). Null when none is left.
PLAT_API void* MmAllocateContiguousMemorySpecifyCache(size_t bytes, PHYSICAL_ADDRESS lowest,
                                                      PHYSICAL_ADDRESS highest,
                                                      PHYSICAL_ADDRESS boundary,
                                                      MEMORY_CACHING_TYPE cache);
PLAT_API void MmFreeContiguousMemory(void* base);

// The physical address of a kernel address in pool or contiguous memory (0 if none).
PLAT_API PHYSICAL_ADDRESS MmGetPhysicalAddress(const void* address);

// Maps a device's memory (a bus range) into kernel space; register accesses go
// through READ_REGISTER_ULONG / WRITE_REGISTER_ULONG.
PLAT_API void* MmMapIoSpace(PHYSICAL_ADDRESS physical, size_t bytes, MEMORY_CACHING_TYPE cache);
PLAT_API void MmUnmapIoSpace(void* base, size_t bytes);

struct IRP;
struct MdlState;

// Memory descriptor of one kernel range (pool, contiguous or device memory).
struct MDL {
  void* StartVa = nullptr;
  ULONG ByteCount = 0;
  MdlState* state = nullptr;  // the layer's own
};

PLAT_API MDL* IoAllocateMdl(void* virtualAddress, ULONG length, BOOLEAN secondaryBuffer,
                            BOOLEAN chargeQuota, IRP* irp);
PLAT_API void MmBuildMdlForNonPagedPool(MDL* mdl);
// UserMode maps into the process of the calling thread (the one whose request
// is being dispatched), below kUserSpaceTop (user_access.h); null when there
// is none, the range is not mappable or the client's address space is full.
PLAT_API void* MmMapLockedPagesSpecifyCache(MDL* mdl, KPROCESSOR_MODE mode,
                                            MEMORY_CACHING_TYPE cache, void* requestedAddress,
                                            ULONG bugCheckOnFailure, ULONG priority);
PLAT_API void MmUnmapLockedPages(void* base, MDL* mdl);
PLAT_API void IoFreeMdl(MDL* mdl);

// What the ledger holds now and has seen.
struct MemoryLedger {
  uint64_t liveAllocations = 0;  // pool and contiguous blocks not yet freed
  uint64_t liveIoMappings = 0;
  uint64_t liveUserMappings = 0;
  uint64_t liveMdls = 0;
  uint64_t allocations = 0;  // totals since the process started
  uint64_t frees = 0;
  uint64_t userMappings = 0;
  uint64_t userUnmaps = 0;
  uint64_t userMappingsTornDown = 0;  // left behind and removed when their process ended
};
PLAT_API MemoryLedger QueryMemoryLedger();

struct LiveAllocation {
  ULONG tag;  // 0 for contiguous memory
  size_t bytes;
  uint64_t physical;
};
PLAT_API std::vector<LiveAllocation> ListLiveAllocations();

// Makes the n-th allocation from now (1 = the next) fail; 0 turns it off.
PLAT_API void FailAllocationAfter(unsigned n);

// Device access to memory by physical address, as a bus master sees it. A
// range outside every live block is not transferred, is reported as a fault
// and returns false.
PLAT_API bool PhysicalRead(uint64_t physical, void* out, size_t bytes);
PLAT_API bool PhysicalWrite(uint64_t physical, const void* data, size_t bytes);

// The process that the calling thread works for (set by the user-side entry).
class UserProcess;
PLAT_API UserProcess* CurrentUserProcess();

namespace detail {
// Used by the user-side entry: the calling thread now works for process.
PLAT_API UserProcess* SetCurrentUserProcess(UserProcess* process);
// Removes every mapping still held in process's address space.
PLAT_API void TearDownUserMappings(UserProcess* process);
PLAT_API size_t UserMappingCount(const UserProcess* process);
// Whether [address, address + bytes) lies wholly within one view that a
// driver mapped into process's address space.
PLAT_API bool InUserMapping(const UserProcess* process, uintptr_t address, size_t bytes);
}  // namespace detail

}  // namespace kernel
