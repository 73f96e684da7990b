/*
 * Checks the layer's model of kernel memory against the rules drivers depend on. Contiguous blocks
 * must respect their address range and boundary, and PhysicalRead and PhysicalWrite play the part
 * of a device reaching memory by physical address, refused once a block is freed. Pool blocks and
 * user views are counted in a ledger read through QueryMemoryLedger and ListLiveAllocations, and a
 * user view can exist only inside a process made current by InProcess. Each misuse, such as a
 * second free, a wrong tag or a transfer to freed memory, raises KernelFaultCount, which the tests
 * compare before and after. The last tests cover zeroed device extensions and register access
 * through a mapped bus device.
 */
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/kernel/device.h"
#include "platform/kernel/io_space.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/user.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__;
// either one enables the poisoning test further down.
#define KERNEL_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KERNEL_TEST_ASAN 1
#endif

namespace kernel {
namespace {

PHYSICAL_ADDRESS P(LONGLONG v) { return MakeLargeInteger(v); }

// Returns a physically contiguous block below 4 GiB (highest address 0xFFFFFFFF) that must not
// cross a multiple of boundary; a boundary of 0 sets no such limit.
void* Contiguous(size_t bytes, LONGLONG boundary) {
  return MmAllocateContiguousMemorySpecifyCache(bytes, P(0), P(0xFFFFFFFFll), P(boundary), MmCached);
}

// Runs body as if in process's context (as the user-side entry does while a
// request is dispatched).
template <typename F>
void InProcess(UserProcess& process, F body) {
  // The previous current process is saved and put back after body, so nested calls and the
  // system-thread context are restored; body must not throw, or the swap is not undone.
  UserProcess* previous = detail::SetCurrentUserProcess(&process);
  body();
  detail::SetCurrentUserProcess(previous);
}

TEST(KernelMemory, ContiguousBlocksKeepTheirConstraintsAndDevicesReachThemByPhysicalAddress) {
  MemoryLedger before = QueryMemoryLedger();
  std::vector<void*> blocks;
  for (int i = 0; i < 12; ++i) {
    // Each block is 622080 bytes (0x97E00) inside 4 MiB windows. A block starting at 0x3F0000
    // would fail the second check: its first byte lies in window 0 and its last, 0x487DFF, in
    // window 1.
    void* b = Contiguous(622080, 0x400000);
    ASSERT_NE(b, nullptr);
    uint64_t p = static_cast<uint64_t>(MmGetPhysicalAddress(b).QuadPart);
    EXPECT_LT(p + 622080, 0x100000000ull);
    EXPECT_EQ(p / 0x400000, (p + 622080 - 1) / 0x400000) << "crosses a 4 MiB boundary";
    blocks.push_back(b);
  }
  // A device writes into the middle of a block and reads it back.
  uint8_t* b = static_cast<uint8_t*>(blocks[3]);
  // The physical address of an interior byte, so the device transfer exercises an offset into the
  // block and not only its start.
  uint64_t p = static_cast<uint64_t>(MmGetPhysicalAddress(b + 100).QuadPart);
  const char text[] = "written by the card";
  ASSERT_TRUE(PhysicalWrite(p, text, sizeof text));
  EXPECT_STREQ(reinterpret_cast<char*>(b + 100), text);
  char back[sizeof text];
  ASSERT_TRUE(PhysicalRead(p, back, sizeof back));
  EXPECT_STREQ(back, text);
  // Each contiguous block counts as one live allocation, and each free takes one back.
  EXPECT_EQ(QueryMemoryLedger().liveAllocations, before.liveAllocations + 12);
  for (void* x : blocks) MmFreeContiguousMemory(x);
  EXPECT_EQ(QueryMemoryLedger().liveAllocations, before.liveAllocations);

  // Once freed, the range is nobody's: the transfer is refused and reported.
  uint64_t faults = KernelFaultCount();
  EXPECT_FALSE(PhysicalWrite(p, text, sizeof text));
  EXPECT_EQ(KernelFaultCount(), faults + 1);
}

TEST(KernelMemory, AOneMegabyteBoundaryBlockStartsOnTheBoundary) {
  void* small = Contiguous(8192, 0);  // pushes the next block off an aligned start
  // A block as large as its boundary fits in one window only if it starts on a multiple of it, so
  // this one must be 1 MiB aligned. The 0x200000 request cannot fit in any 1 MiB window and is
  // refused.
  void* b = Contiguous(0x100000, 0x100000);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(MmGetPhysicalAddress(b).QuadPart % 0x100000, 0);
  EXPECT_EQ(Contiguous(0x200000, 0x100000), nullptr) << "larger than its boundary";
  MmFreeContiguousMemory(b);
  MmFreeContiguousMemory(small);
}

TEST(KernelMemory, AUserViewShowsTheSamePagesAndIsRemovedExactlyOnce) {
  UserProcess client({"admin", true, false});
  auto* pool = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, 10000, ALLOC_TAG('T', 'E', 'S', 'T')));
  ASSERT_NE(pool, nullptr);
  // Describes 4000 bytes from the middle of the pool block, so the view must begin at offset
  // 5000's data.
  MDL* mdl = IoAllocateMdl(pool + 5000, 4000, FALSE, FALSE, nullptr);
  MmBuildMdlForNonPagedPool(mdl);
  // A system thread has no user space to map into.
  EXPECT_EQ(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, 0, NormalPagePriority), nullptr);
  uint8_t* user = nullptr;
  InProcess(client, [&] {
    user = static_cast<uint8_t*>(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, 0, NormalPagePriority));
  });
  ASSERT_NE(user, nullptr);
  // The view is a second address for the same pages: writes through either one show through the
  // other, and both directions are checked.
  EXPECT_NE(user, pool + 5000);
  std::memcpy(user, "client", 7);
  EXPECT_STREQ(reinterpret_cast<char*>(pool + 5000), "client");
  pool[5000] = 'C';
  EXPECT_EQ(user[0], 'C');
  // The process keeps a record of the view, and the first unmap removes it.
  EXPECT_EQ(client.MappingCount(), 1u);

  uint64_t faults = KernelFaultCount();
  InProcess(client, [&] { MmUnmapLockedPages(user, mdl); });
  EXPECT_EQ(client.MappingCount(), 0u);
  InProcess(client, [&] { MmUnmapLockedPages(user, mdl); });  // a second time is a fault
  IoFreeMdl(mdl);
  IoFreeMdl(mdl);
  ExFreePoolWithTag(pool, ALLOC_TAG('O', 'T', 'H', 'R'));  // refused: not its tag
  ExFreePoolWithTag(pool, ALLOC_TAG('T', 'E', 'S', 'T'));
  ExFreePoolWithTag(pool, ALLOC_TAG('T', 'E', 'S', 'T'));
  // Four faults: the second unmap, the second IoFreeMdl, the free with the wrong tag and the
  // second free with the right tag.
  EXPECT_EQ(KernelFaultCount(), faults + 4);
}

TEST(KernelMemory, AnEndingProcessTakesItsLeftoverViewsWithIt) {
  void* block = Contiguous(4096, 0);
  MDL* mdl = IoAllocateMdl(block, 4096, FALSE, FALSE, nullptr);
  MmBuildMdlForNonPagedPool(mdl);
  // Counts views removed because their process ended; it is read before the process below exists.
  uint64_t tornDown = QueryMemoryLedger().userMappingsTornDown;
  {
    UserProcess client({"admin", true, false});
    InProcess(client, [&] {
      EXPECT_NE(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, 0, NormalPagePriority), nullptr);
    });
  }
  // Leaving the block ended client with its view still mapped, and the ledger shows one view torn
  // down for it.
  EXPECT_EQ(QueryMemoryLedger().userMappingsTornDown, tornDown + 1);
  IoFreeMdl(mdl);
  MmFreeContiguousMemory(block);
}

TEST(KernelMemory, AnInjectedFailureHitsTheNamedAllocation) {
  // With 2, the second allocation is the one that fails, and the third succeeds again.
  FailAllocationAfter(2);
  void* first = ExAllocatePoolWithTag(NonPagedPool, 100, 1);
  void* second = ExAllocatePoolWithTag(NonPagedPool, 100, 1);
  void* third = ExAllocatePoolWithTag(NonPagedPool, 100, 1);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  ExFreePoolWithTag(first, 1);
  ExFreePoolWithTag(third, 1);
}

constexpr ULONG kTag = ALLOC_TAG('T', 'E', 'S', 'T');
// Less than a 4096-byte page, yet the tests below show each such block still gets a page of its
// own.
constexpr size_t kSmall = 2816;

// Physical address as a number; the tests expect 0 for freed memory.
uint64_t PhysicalOf(const void* address) { return static_cast<uint64_t>(MmGetPhysicalAddress(address).QuadPart); }

TEST(KernelMemory, AFreedSmallBlockComesBackZeroedWithAPhysicalAddressOfItsOwn) {
  const MemoryLedger before = QueryMemoryLedger();
  auto* a = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, kSmall, kTag));
  auto* b = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, kSmall, kTag));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const uint64_t pa = PhysicalOf(a), pb = PhysicalOf(b);
  // With separate pages, the card's write to b's physical address cannot touch a, which still
  // holds 0xAA.
  EXPECT_NE(pa / 4096, pb / 4096) << "two blocks share a page";
  std::memset(a, 0xAA, kSmall);
  ASSERT_TRUE(PhysicalWrite(pb, "card", 5));
  EXPECT_STREQ(reinterpret_cast<char*>(b), "card");
  EXPECT_EQ(a[0], 0xAA);
  EXPECT_EQ(QueryMemoryLedger().liveAllocations, before.liveAllocations + 2);

  // Freed, it is nobody's: no physical address, no device transfer, no second free.
  ExFreePoolWithTag(a, kTag);
  // The free lowers live allocations by one and raises frees by one.
  EXPECT_EQ(QueryMemoryLedger().liveAllocations, before.liveAllocations + 1);
  EXPECT_EQ(QueryMemoryLedger().frees, before.frees + 1);
  const uint64_t faults = KernelFaultCount();
  EXPECT_EQ(PhysicalOf(a), 0u);
  uint8_t byte;
  EXPECT_FALSE(PhysicalRead(pa, &byte, 1));
  ExFreePoolWithTag(a, kTag);
  EXPECT_EQ(KernelFaultCount(), faults + 2);

  // The next block of its size is the same memory, fresh, counted and reachable.
  auto* c = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, kSmall, ALLOC_TAG('N', 'E', 'X', 'T')));
  // The same size after a free returns the same address, zeroed over all 2816 bytes and reachable
  // by physical address again, now under a different tag.
  ASSERT_EQ(c, a);
  EXPECT_TRUE(std::all_of(c, c + kSmall, [](uint8_t v) { return v == 0; }));
  const uint64_t pc = PhysicalOf(c);
  ASSERT_NE(pc, 0u);
  ASSERT_TRUE(PhysicalWrite(pc + 100, "again", 6));
  EXPECT_STREQ(reinterpret_cast<char*>(c + 100), "again");
  const MemoryLedger now = QueryMemoryLedger();
  EXPECT_EQ(now.liveAllocations, before.liveAllocations + 2);
  // allocations counts a, b and c, three in all, while only b and c are live.
  EXPECT_EQ(now.allocations, before.allocations + 3);
  const auto live = ListLiveAllocations();
  EXPECT_TRUE(std::any_of(live.begin(), live.end(), [&](const LiveAllocation& l) {
    return l.tag == ALLOC_TAG('N', 'E', 'X', 'T') && l.bytes == kSmall && l.physical == pc;
  }));
  ExFreePoolWithTag(b, kTag);
  ExFreePoolWithTag(c, ALLOC_TAG('N', 'E', 'X', 'T'));
  EXPECT_EQ(QueryMemoryLedger().liveAllocations, before.liveAllocations);
}

TEST(KernelMemory, AReusedContiguousBlockMeetsTheNewConstraints) {
  void* first = Contiguous(8192, 0);
  ASSERT_NE(first, nullptr);
  MmFreeContiguousMemory(first);
  // The freed block returns at its old virtual address, but its physical address now lies in the
  // new range 0x20000000 to 0x2FFFFFFF.
  void* again = MmAllocateContiguousMemorySpecifyCache(8192, P(0x20000000), P(0x2FFFFFFF), P(0), MmCached);
  ASSERT_EQ(again, first);
  const uint64_t p = PhysicalOf(again);
  EXPECT_GE(p, 0x20000000u);
  EXPECT_LE(p + 8192, 0x30000000u);
  MmFreeContiguousMemory(again);
}

TEST(KernelMemory, AClientViewOfAFreedBlockNeverShowsALaterBlock) {
  UserProcess client({"admin", true, false});
  auto* pool = static_cast<char*>(ExAllocatePoolWithTag(NonPagedPool, kSmall, kTag));
  ASSERT_NE(pool, nullptr);
  std::memcpy(pool, "first", 6);
  MDL* mdl = IoAllocateMdl(pool, kSmall, FALSE, FALSE, nullptr);
  MmBuildMdlForNonPagedPool(mdl);
  char* user = nullptr;
  InProcess(client, [&] {
    user = static_cast<char*>(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, 0, NormalPagePriority));
  });
  ASSERT_NE(user, nullptr);
  ExFreePoolWithTag(pool, kTag);  // the client's view outlives the block
  auto* later = static_cast<char*>(ExAllocatePoolWithTag(NonPagedPool, kSmall, kTag));
  ASSERT_NE(later, nullptr);
  std::memset(later, 'x', kSmall);
  // The view still shows what the freed block held, not the 'x' bytes of the later block of the
  // same size.
  EXPECT_EQ(std::string_view(user, 5), "first");
  InProcess(client, [&] { MmUnmapLockedPages(user, mdl); });
  IoFreeMdl(mdl);
  ExFreePoolWithTag(later, kTag);
}

#if defined(KERNEL_TEST_ASAN)
TEST(KernelMemory, AFreedBlockIsPoisonedUntilItIsHandedOutAgain) {
  auto* a = static_cast<char*>(ExAllocatePoolWithTag(NonPagedPool, kSmall, kTag));
  ASSERT_NE(a, nullptr);
  ExFreePoolWithTag(a, kTag);
  // Poisoning covers the page through a + 4095, though only 2816 bytes were asked for. The write
  // then dies as use-after-poison, and the next block of that size is unpoisoned over its
  // requested bytes.
  EXPECT_TRUE(__asan_address_is_poisoned(a));
  EXPECT_TRUE(__asan_address_is_poisoned(a + 4095));
  EXPECT_DEATH(static_cast<volatile char*>(a)[10] = 1, "use-after-poison");
  auto* b = static_cast<char*>(ExAllocatePoolWithTag(NonPagedPool, kSmall, kTag));
  ASSERT_EQ(b, a);
  EXPECT_EQ(__asan_region_is_poisoned(b, kSmall), nullptr);
  ExFreePoolWithTag(b, kTag);
}
#endif

class CountingDevice : public MmioDevice {
 public:
  // Each read returns its offset XOR 0x5A5A0000, so a value tells which register the access
  // reached; writes are only remembered.
  ULONG MmioRead(ULONG offset) override { return offset ^ 0x5A5A0000u; }
  void MmioWrite(ULONG offset, ULONG value) override {
    lastOffset = offset;
    lastValue = value;
  }
  ULONG lastOffset = 0, lastValue = 0;
};

// A device's extension comes zeroed and aligned for any size, also where an
// earlier, written extension was freed before it.
TEST(KernelMemory, ADeviceExtensionComesZeroedAndAlignedAfterAnotherWasWrittenAndFreed) {
  // Sizes run from zero to 24 MiB. In round 1 the extension is allocated after round 0's bytes
  // were set to 0x5A and its device deleted.
  for (const ULONG size : {0u, 1u, 100u, 3u << 20, 24u << 20}) {
    SCOPED_TRACE(size);
    DRIVER_OBJECT driver;
    for (int round = 0; round < 2; ++round) {
      DEVICE_OBJECT* d = nullptr;
      ASSERT_EQ(IoCreateDevice(&driver, size, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &d), STATUS_SUCCESS);
      auto* bytes = static_cast<unsigned char*>(d->DeviceExtension);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 64, 0u);
      EXPECT_TRUE(std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; })) << "round " << round;
      std::memset(bytes, 0x5A, size);
      IoDeleteDevice(d);
    }
  }
}

TEST(KernelIoSpace, MappingsOfADeviceReachItsRegistersFromKernelAndClient) {
  CountingDevice device;
  // The bus gives the device a physical range of 0x100000 bytes, and reads and writes through
  // MmMapIoSpace's mapping become MmioRead and MmioWrite calls.
  PHYSICAL_ADDRESS bar = AttachBusDevice(&device, 0x100000);
  auto* regs = static_cast<ULONG*>(MmMapIoSpace(bar, 0x100000, MmNonCached));
  ASSERT_NE(regs, nullptr);
  // regs points to ULONGs, so offset 0x9800 is element 0x9800 / 4, and the read returns
  // 0x5A5A9800.
  EXPECT_EQ(READ_REGISTER_ULONG(regs + 0x9800 / 4), 0x9800u ^ 0x5A5A0000u);
  WRITE_REGISTER_ULONG(regs + 0x30 / 4, 7);
  EXPECT_EQ(device.lastOffset, 0x30u);
  EXPECT_EQ(device.lastValue, 7u);

  UserProcess client({"admin", true, false});
  // An MDL over register space maps the registers into the client as well; user + 1 is offset 4
  // and reads 0x5A5A0004.
  MDL* mdl = IoAllocateMdl(regs, 0x100000, FALSE, FALSE, nullptr);
  MmBuildMdlForNonPagedPool(mdl);
  ULONG* user = nullptr;
  InProcess(client, [&] {
    user = static_cast<ULONG*>(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmNonCached, nullptr, 0, NormalPagePriority));
  });
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(READ_REGISTER_ULONG(user + 1), 4u ^ 0x5A5A0000u);
  InProcess(client, [&] { MmUnmapLockedPages(user, mdl); });
  IoFreeMdl(mdl);

  MmUnmapIoSpace(regs, 0x100000);
  uint64_t faults = KernelFaultCount();
  EXPECT_EQ(READ_REGISTER_ULONG(regs), 0xFFFFFFFFu) << "an unmapped address reads all ones";
  EXPECT_EQ(KernelFaultCount(), faults + 1);
  DetachBusDevice(&device);
}

}  // namespace
}  // namespace kernel
