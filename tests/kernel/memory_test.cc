#include <gtest/gtest.h>

#include <cstring>

#include "platform/kernel/io_space.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/user.h"

namespace kernel {
namespace {

PHYSICAL_ADDRESS P(LONGLONG v) { return MakeLargeInteger(v); }

void* Contiguous(size_t bytes, LONGLONG boundary) {
  return MmAllocateContiguousMemorySpecifyCache(bytes, P(0), P(0xFFFFFFFFll), P(boundary), MmCached);
}

// Runs body as if in process's context (as the user-side entry does while a
// request is dispatched).
template <typename F>
void InProcess(UserProcess& process, F body) {
  UserProcess* previous = detail::SetCurrentUserProcess(&process);
  body();
  detail::SetCurrentUserProcess(previous);
}

TEST(KernelMemory, ContiguousBlocksKeepTheirConstraintsAndDevicesReachThemByPhysicalAddress) {
  MemoryLedger before = QueryMemoryLedger();
  std::vector<void*> blocks;
  for (int i = 0; i < 12; ++i) {
    void* b = Contiguous(622080, 0x400000);
    ASSERT_NE(b, nullptr);
    uint64_t p = static_cast<uint64_t>(MmGetPhysicalAddress(b).QuadPart);
    EXPECT_LT(p + 622080, 0x100000000ull);
    EXPECT_EQ(p / 0x400000, (p + 622080 - 1) / 0x400000) << "crosses a 4 MiB boundary";
    blocks.push_back(b);
  }
  // A device writes into the middle of a block and reads it back.
  uint8_t* b = static_cast<uint8_t*>(blocks[3]);
  uint64_t p = static_cast<uint64_t>(MmGetPhysicalAddress(b + 100).QuadPart);
  const char text[] = "written by the card";
  ASSERT_TRUE(PhysicalWrite(p, text, sizeof text));
  EXPECT_STREQ(reinterpret_cast<char*>(b + 100), text);
  char back[sizeof text];
  ASSERT_TRUE(PhysicalRead(p, back, sizeof back));
  EXPECT_STREQ(back, text);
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
  MDL* mdl = IoAllocateMdl(pool + 5000, 4000, FALSE, FALSE, nullptr);
  MmBuildMdlForNonPagedPool(mdl);
  // A system thread has no user space to map into.
  EXPECT_EQ(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, 0, NormalPagePriority), nullptr);
  uint8_t* user = nullptr;
  InProcess(client, [&] {
    user = static_cast<uint8_t*>(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, 0, NormalPagePriority));
  });
  ASSERT_NE(user, nullptr);
  EXPECT_NE(user, pool + 5000);
  std::memcpy(user, "client", 7);
  EXPECT_STREQ(reinterpret_cast<char*>(pool + 5000), "client");
  pool[5000] = 'C';
  EXPECT_EQ(user[0], 'C');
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
  EXPECT_EQ(KernelFaultCount(), faults + 4);
}

TEST(KernelMemory, AnEndingProcessTakesItsLeftoverViewsWithIt) {
  void* block = Contiguous(4096, 0);
  MDL* mdl = IoAllocateMdl(block, 4096, FALSE, FALSE, nullptr);
  MmBuildMdlForNonPagedPool(mdl);
  uint64_t tornDown = QueryMemoryLedger().userMappingsTornDown;
  {
    UserProcess client({"admin", true, false});
    InProcess(client, [&] {
      EXPECT_NE(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, 0, NormalPagePriority), nullptr);
    });
  }
  EXPECT_EQ(QueryMemoryLedger().userMappingsTornDown, tornDown + 1);
  IoFreeMdl(mdl);
  MmFreeContiguousMemory(block);
}

TEST(KernelMemory, AnInjectedFailureHitsTheNamedAllocation) {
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

class CountingDevice : public MmioDevice {
 public:
  ULONG MmioRead(ULONG offset) override { return offset ^ 0x5A5A0000u; }
  void MmioWrite(ULONG offset, ULONG value) override {
    lastOffset = offset;
    lastValue = value;
  }
  ULONG lastOffset = 0, lastValue = 0;
};

TEST(KernelIoSpace, MappingsOfADeviceReachItsRegistersFromKernelAndClient) {
  CountingDevice device;
  PHYSICAL_ADDRESS bar = AttachBusDevice(&device, 0x100000);
  auto* regs = static_cast<ULONG*>(MmMapIoSpace(bar, 0x100000, MmNonCached));
  ASSERT_NE(regs, nullptr);
  EXPECT_EQ(READ_REGISTER_ULONG(regs + 0x9800 / 4), 0x9800u ^ 0x5A5A0000u);
  WRITE_REGISTER_ULONG(regs + 0x30 / 4, 7);
  EXPECT_EQ(device.lastOffset, 0x30u);
  EXPECT_EQ(device.lastValue, 7u);

  UserProcess client({"admin", true, false});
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
