// Client addresses: every view a driver maps into a client and every buffer a
// client hands a request lies below kUserSpaceTop, and the probes and copies
// a driver runs on a client's buffer answer STATUS_ACCESS_VIOLATION for
// memory that is missing, partly missing, protected or the kernel's, without
// a fault.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/kernel/io_space.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/user.h"
#include "platform/kernel/user_access.h"

namespace kernel {
namespace {

// Page granularity for the client buffers in these tests. A buffer's usable bytes are its length
// rounded up to a multiple of kPage, and the unmapped page starts right after that.
constexpr size_t kPage = 4096;

// Address and At convert between pointers and integers, so ranges can be sorted and compared, and
// so the probe tables can name addresses such as kUserSpaceTop that no buffer owns.
uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }
void* At(uintptr_t a) { return reinterpret_cast<void*>(a); }

// A range counts only when its pointer is non-null and its end is at most kUserSpaceTop. Because a
// null result from a failed map is rejected here, ASSERT_TRUE(InUserSpace(...)) also catches a
// mapping that failed.
bool InUserSpace(const void* p, size_t bytes) { return p && Address(p) + bytes <= kUserSpaceTop; }

// A UserMode mapping lands in whichever process is current, so the client is made current just for
// the call and the previous process is put back. The result is whatever the map call returns,
// which is null when the client has no room.
void* MapForClient(UserProcess& client, MDL* mdl) {
  UserProcess* previous = detail::SetCurrentUserProcess(&client);
  void* user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, 0, NormalPagePriority);
  detail::SetCurrentUserProcess(previous);
  return user;
}

// The calling thread works for a client for a scope, as a dispatch routine does.
class WorkingFor {
 public:
  // The constructor keeps what SetCurrentUserProcess reports as the previous process, and the
  // destructor restores it. Nested scopes therefore unwind in reverse order, and the previous
  // value may be null.
  explicit WorkingFor(UserProcess* process) : previous_(detail::SetCurrentUserProcess(process)) {}
  ~WorkingFor() { detail::SetCurrentUserProcess(previous_); }

 private:
  UserProcess* previous_;
};

// The view is unmapped with its owning client made current, the same way it was mapped. The
// thread's previous process is then restored.
void UnmapForClient(UserProcess& client, void* user, MDL* mdl) {
  UserProcess* previous = detail::SetCurrentUserProcess(&client);
  MmUnmapLockedPages(user, mdl);
  detail::SetCurrentUserProcess(previous);
}

// A device with no behaviour: reads give 0 and writes are dropped. It only gives AttachBusDevice
// something to place on the bus.
class NullDevice : public MmioDevice {
 public:
  ULONG MmioRead(ULONG) override { return 0; }
  void MmioWrite(ULONG, ULONG) override {}
};

TEST(UserSpace, ViewsOfMemoryAndDevicesLandBelowTheTopAndKernelMappingsStayOutOfIt) {
  UserProcess client({"admin", true, false});
  const ULONG tag = ALLOC_TAG('U', 'S', 'P', 'C');
  auto* pool = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, 0x410000, tag));
  ASSERT_NE(pool, nullptr);
  EXPECT_FALSE(InUserSpace(pool, 1)) << "kernel memory must fail every probe";
  // The MDL starts 100 bytes into the 0x410000-byte pool and covers 0x400000 bytes, so it fits
  // inside the allocation. The view's first byte is therefore pool[100], which the next lines
  // check.
  MDL* mdl = IoAllocateMdl(pool + 100, 0x400000, FALSE, FALSE, nullptr);
  MmBuildMdlForNonPagedPool(mdl);
  auto* user = static_cast<uint8_t*>(MapForClient(client, mdl));
  ASSERT_TRUE(InUserSpace(user, 0x400000));
  // The record word a driver would store gives the same address back.
  EXPECT_EQ(At(static_cast<uint32_t>(Address(user))), user);
  pool[100] = 0x5C;
  EXPECT_EQ(user[0], 0x5C);
  // From here the thread works for the client. The probe accepts the client's view but refuses the
  // pool address, even though both reach the same bytes.
  WorkingFor working(&client);
  EXPECT_EQ(ProbeForRead(user, 0x400000, 1), STATUS_SUCCESS);
  EXPECT_EQ(ProbeForRead(pool + 100, 16, 1), STATUS_ACCESS_VIOLATION);

  NullDevice device;
  // The device gets a 0x100000-byte bus window. MmMapIoSpace gives a kernel view of it, which lies
  // outside user space; it is then described by an MDL and mapped into the client like ordinary
  // memory.
  PHYSICAL_ADDRESS bar = AttachBusDevice(&device, 0x100000);
  void* regs = MmMapIoSpace(bar, 0x100000, MmNonCached);
  ASSERT_NE(regs, nullptr);
  EXPECT_FALSE(InUserSpace(regs, 1));
  MDL* regsMdl = IoAllocateMdl(regs, 0x100000, FALSE, FALSE, nullptr);
  MmBuildMdlForNonPagedPool(regsMdl);
  void* userRegs = MapForClient(client, regsMdl);
  ASSERT_TRUE(InUserSpace(userRegs, 0x100000));
  // Registers are reached only by register accesses: a copy from them fails.
  EXPECT_EQ(ProbeForRead(userRegs, 4, 4), STATUS_ACCESS_VIOLATION);

  // Teardown runs in reverse of setup: the client's view goes before its MDL, the MDL before the
  // kernel mapping it describes, and that mapping before the device is detached.
  UnmapForClient(client, userRegs, regsMdl);
  IoFreeMdl(regsMdl);
  MmUnmapIoSpace(regs, 0x100000);
  DetachBusDevice(&device);
  UnmapForClient(client, user, mdl);
  IoFreeMdl(mdl);
  ExFreePoolWithTag(pool, tag);
}

TEST(UserSpace, ClientBuffersAreZeroedLowAndEndBeforeAnUnmappedPage) {
  UserProcess client({"user", false, false});
  // A zero-byte request gets no buffer.
  EXPECT_EQ(client.AllocateUserBuffer(0), nullptr);
  // 622080 bytes is not a whole number of pages: 622080 / 4096 is 151.875, so the buffer's mapped
  // part is 152 pages.
  auto* a = static_cast<uint8_t*>(client.AllocateUserBuffer(622080));
  auto* b = static_cast<uint8_t*>(client.AllocateUserBuffer(1));
  ASSERT_TRUE(InUserSpace(a, 622080));
  ASSERT_TRUE(InUserSpace(b, 1));
  // Both buffers start on a 0x10000 boundary, even the one-byte one.
  EXPECT_EQ(Address(a) % 0x10000, 0u);
  EXPECT_EQ(Address(b) % 0x10000, 0u);
  std::vector<uint8_t> zeros(622080, 0);
  EXPECT_EQ(std::memcmp(a, zeros.data(), zeros.size()), 0);
  std::memset(a, 0xA5, 622080);
  WorkingFor working(&client);
  // Rounded up, pages is 152 * 4096 = 622592. The slack at the end of the last page is still
  // readable, but one byte more reaches the unmapped page, so that probe fails.
  const size_t pages = (622080 + kPage - 1) / kPage * kPage;
  EXPECT_EQ(ProbeForRead(a, pages, 1), STATUS_SUCCESS);
  EXPECT_EQ(ProbeForRead(a, pages + 1, 1), STATUS_ACCESS_VIOLATION);

  // Only the exact address the allocator handed out can be freed. An interior pointer is refused,
  // and a second free of the same address returns false.
  EXPECT_FALSE(client.FreeUserBuffer(a + 1));
  EXPECT_TRUE(client.FreeUserBuffer(a));
  EXPECT_FALSE(client.FreeUserBuffer(a));
  EXPECT_EQ(ProbeForRead(a, 1, 1), STATUS_ACCESS_VIOLATION) << "a freed buffer is gone";
  // b is given back when the client ends.
}

TEST(UserSpace, AFullClientAddressSpaceFailsCleanlyAndRecovers) {
  UserProcess client({"admin", true, false});
  // A megabyte of contiguous memory below 4 GiB. It only serves as something for the full client
  // to try to view.
  void* block = MmAllocateContiguousMemorySpecifyCache(0x100000, MakeLargeInteger(0),
                                                       MakeLargeInteger(0xFFFFFFFFll),
                                                       MakeLargeInteger(0), MmCached);
  ASSERT_NE(block, nullptr);
  MDL* mdl = IoAllocateMdl(block, 0x100000, FALSE, FALSE, nullptr);
  MmBuildMdlForNonPagedPool(mdl);

  // Fill every gap, from the largest buffers down to single pages.
  std::vector<void*> held;
  size_t total = 0;
  // bytes runs 1 GiB, 512 MiB, down to 4096, which is 19 sizes. Each size is taken until the
  // allocator returns null, so large gaps fill first and single pages fill the leftovers.
  for (size_t bytes = size_t{1} << 30; bytes >= kPage; bytes /= 2) {
    while (void* p = client.AllocateUserBuffer(bytes)) {
      ASSERT_TRUE(InUserSpace(p, bytes));
      held.push_back(p);
      total += bytes;
    }
  }
  EXPECT_GT(total, size_t{1} << 30) << "the client's space is most of the low 2 GiB";
  // The fault count is taken before the failed map, so a map refused for lack of room is shown not
  // to count as a kernel fault.
  uint64_t faults = KernelFaultCount();
  EXPECT_EQ(MapForClient(client, mdl), nullptr);
  // The failed map leaves no mapping recorded for the client.
  EXPECT_EQ(client.MappingCount(), 0u);
  EXPECT_EQ(KernelFaultCount(), faults) << "no room is a failure, not a misuse";

  // held.front() came from the first size that fit. Freeing it opens a gap, and the same MDL then
  // maps successfully.
  ASSERT_TRUE(client.FreeUserBuffer(held.front()));  // the largest
  void* user = MapForClient(client, mdl);
  ASSERT_TRUE(InUserSpace(user, 0x100000));
  UnmapForClient(client, user, mdl);
  // The loop starts at 1 because the first buffer is already freed.
  for (size_t i = 1; i < held.size(); ++i) EXPECT_TRUE(client.FreeUserBuffer(held[i]));
  IoFreeMdl(mdl);
  MmFreeContiguousMemory(block);
}

TEST(UserSpace, ClientsMappingAtOnceGetSeparateRanges) {
  constexpr int kThreads = 4, kEach = 40;
  const ULONG tag = ALLOC_TAG('P', 'A', 'R', 'A');
  void* block = ExAllocatePoolWithTag(NonPagedPool, 3 * kPage, tag);
  ASSERT_NE(block, nullptr);
  struct Client {
    UserProcess process{{"admin", true, false}};
    std::vector<std::pair<void*, MDL*>> views;
    std::vector<std::pair<uintptr_t, size_t>> ranges;
  };
  std::vector<std::unique_ptr<Client>> clients;
  for (int t = 0; t < kThreads; ++t) clients.push_back(std::make_unique<Client>());
  std::vector<std::thread> threads;
  for (auto& c : clients) {
    // Each thread captures a reference to its own unique_ptr. The clients vector is not resized
    // while the threads run, and each thread writes only its own Client.
    threads.emplace_back([&block, &c] {
      for (int i = 0; i < kEach; ++i) {
        // i % 3 cycles the buffer size through one, two and three pages: i = 0 gives 4096, i = 1
        // gives 8192, i = 2 gives 12288.
        const size_t bytes = kPage * (1 + i % 3);
        void* buffer = c->process.AllocateUserBuffer(bytes);
        // Every iteration gets its own MDL over the same three pages, so 160 views of one block
        // exist at once. Each MDL is freed only after its view is unmapped.
        MDL* mdl = IoAllocateMdl(block, 3 * kPage, FALSE, FALSE, nullptr);
        MmBuildMdlForNonPagedPool(mdl);
        void* view = MapForClient(c->process, mdl);
        c->views.emplace_back(view, mdl);
        // The buffer's range includes its trailing unmapped page, so anything placed in that page
        // counts as an overlap.
        c->ranges.emplace_back(Address(buffer), bytes + kPage);  // with its unmapped page
        c->ranges.emplace_back(Address(view), 3 * kPage);
      }
    });
  }
  // All threads are joined before their ranges are read.
  for (auto& t : threads) t.join();
  std::vector<std::pair<uintptr_t, size_t>> all;
  for (auto& c : clients) all.insert(all.end(), c->ranges.begin(), c->ranges.end());
  // Ranges from all four clients are pooled and sorted by start, so no range may overlap another,
  // whether it belongs to the same client or a different one. Each range's end must not pass the
  // next range's start.
  std::sort(all.begin(), all.end());
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_TRUE(InUserSpace(At(all[i].first), all[i].second));
    if (i > 0) {
      EXPECT_LE(all[i - 1].first + all[i - 1].second, all[i].first) << "ranges overlap";
    }
  }
  for (auto& c : clients) {
    for (auto& [view, mdl] : c->views) {
      UnmapForClient(c->process, view, mdl);
      IoFreeMdl(mdl);
    }
  }
  // Destroying the clients ends their processes after their views are gone and before the block
  // they viewed is freed.
  clients.clear();
  ExFreePoolWithTag(block, tag);
}

// A client's buffers as the probe cases need them: two good pages followed by
// the unmapped page, one read-only page, one buffer given back. The test's
// thread works for the client, as a driver's dispatch routine does.
class ClientBuffers : public ::testing::Test {
 protected:
  void SetUp() override {
    // freed_ is allocated and then given back, so it names an address the client once had and no
    // longer maps. readOnly_ gets its byte written before mprotect removes write access.
    good_ = static_cast<uint8_t*>(client_.AllocateUserBuffer(2 * kPage));
    readOnly_ = static_cast<uint8_t*>(client_.AllocateUserBuffer(kPage));
    freed_ = static_cast<uint8_t*>(client_.AllocateUserBuffer(kPage));
    kernel_ = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, kPage, kTag));
    ASSERT_TRUE(good_ && readOnly_ && freed_ && kernel_);
    // The i * 7 pattern lets the probe test check afterwards that no byte changed.
    for (size_t i = 0; i < 2 * kPage; ++i) good_[i] = static_cast<uint8_t>(i * 7);
    readOnly_[0] = 0x42;
    // mprotect needs a page-aligned start, which client buffers have because they start on 0x10000
    // boundaries.
    ASSERT_EQ(mprotect(readOnly_, kPage, PROT_READ), 0);
    ASSERT_TRUE(client_.FreeUserBuffer(freed_));
  }
  void TearDown() override { ExFreePoolWithTag(kernel_, kTag); }

  static constexpr ULONG kTag = ALLOC_TAG('P', 'R', 'O', 'B');
  UserProcess client_{{"user", false, false}};
  // working_ is declared after client_, so it is built after the client and destroyed before it.
  // The thread's previous process is restored while the client still exists.
  WorkingFor working_{&client_};
  uint8_t* good_ = nullptr;
  uint8_t* readOnly_ = nullptr;
  uint8_t* freed_ = nullptr;
  uint8_t* kernel_ = nullptr;
};

TEST_F(ClientBuffers, ProbesTellGoodBuffersFromMissingProtectedAndKernelOnes) {
  struct Case {
    const char* what;
    uintptr_t address;
    size_t length;
    ULONG alignment;
    NTSTATUS read;
    NTSTATUS write;
  };
  const uintptr_t good = Address(good_);
  // A zero-length probe succeeds even at a kernel address. An alignment that is not a power of two
  // is refused as misaligned even when the address itself is good.
  const Case cases[] = {
      {"two good pages", good, 2 * kPage, 1, STATUS_SUCCESS, STATUS_SUCCESS},
      {"within one page", good + 10, 100, 2, STATUS_SUCCESS, STATUS_SUCCESS},
      {"aligned words", good + 16, 64, 16, STATUS_SUCCESS, STATUS_SUCCESS},
      {"misaligned", good + 2, 64, 4, STATUS_DATATYPE_MISALIGNMENT, STATUS_DATATYPE_MISALIGNMENT},
      {"alignment not a power of two", good, 64, 3, STATUS_DATATYPE_MISALIGNMENT,
       STATUS_DATATYPE_MISALIGNMENT},
      {"half-mapped", good + 2 * kPage - 100, 200, 1, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
      {"past the end", good + 2 * kPage, 1, 1, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
      {"given back", Address(freed_), 16, 1, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
      {"null", 0, 16, 1, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
      {"read-only", Address(readOnly_), kPage, 1, STATUS_SUCCESS, STATUS_ACCESS_VIOLATION},
      {"kernel memory", Address(kernel_), 16, 1, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
      {"at the top", kUserSpaceTop, 1, 1, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
      {"across the top", kUserSpaceTop - 16, 32, 1, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
      {"wrapping round", good, SIZE_MAX, 1, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
      {"nothing at a bad address", Address(kernel_), 0, 1, STATUS_SUCCESS, STATUS_SUCCESS},
  };
  // The snapshot shows that ProbeForWrite reads but never writes, even on the cases it accepts.
  std::vector<uint8_t> before(good_, good_ + 2 * kPage);
  for (const Case& c : cases) {
    // Each case goes through both probes. Only the read-only page tells them apart.
    EXPECT_EQ(ProbeForRead(At(c.address), c.length, c.alignment), c.read) << c.what;
    EXPECT_EQ(ProbeForWrite(At(c.address), c.length, c.alignment), c.write) << c.what;
  }
  EXPECT_EQ(std::memcmp(good_, before.data(), before.size()), 0) << "a probe changes nothing";
  EXPECT_EQ(readOnly_[0], 0x42);
}

TEST_F(ClientBuffers, CopiesMoveGoodBytesAndStopAtTheFirstMissingPage) {
  std::vector<uint8_t> own(3 * kPage, 0xEE);
  // Whole and good, both ways.
  ASSERT_EQ(CopyFromUser(own.data(), good_, 2 * kPage), STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(own.data(), good_, 2 * kPage), 0);
  // Inverting makes every byte differ from what good_ now holds, so the following memcmp proves
  // the copy to the client went through.
  for (auto& x : own) x = static_cast<uint8_t>(~x);
  ASSERT_EQ(CopyToUser(good_, own.data(), 2 * kPage), STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(own.data(), good_, 2 * kPage), 0);

  // Half-mapped: the bytes before the missing page move, then the copy fails.
  std::memset(good_ + kPage, 0x11, kPage);
  std::vector<uint8_t> in(200, 0x77);
  // The source starts 100 bytes before the unmapped page. Bytes 0 to 99 copy the 0x11 fill, and
  // byte 100 is the first missing one, so it keeps 0x77.
  EXPECT_EQ(CopyFromUser(in.data(), good_ + 2 * kPage - 100, 200), STATUS_ACCESS_VIOLATION);
  EXPECT_EQ(in[99], 0x11);
  EXPECT_EQ(in[100], 0x77);
  std::vector<uint8_t> out(200, 0x22);
  // The same split applies in the other direction: the last good byte receives 0x22 before the
  // copy fails.
  EXPECT_EQ(CopyToUser(good_ + 2 * kPage - 100, out.data(), 200), STATUS_ACCESS_VIOLATION);
  EXPECT_EQ(good_[2 * kPage - 1], 0x22);

  // Protected, missing and kernel memory: refused, kernel memory untouched.
  EXPECT_EQ(CopyToUser(readOnly_, out.data(), 16), STATUS_ACCESS_VIOLATION);
  EXPECT_EQ(readOnly_[0], 0x42);
  EXPECT_EQ(CopyFromUser(in.data(), freed_, 16), STATUS_ACCESS_VIOLATION);
  std::memset(kernel_, 0x33, 16);
  EXPECT_EQ(CopyToUser(kernel_, out.data(), 16), STATUS_ACCESS_VIOLATION);
  EXPECT_EQ(kernel_[0], 0x33);
  EXPECT_EQ(CopyFromUser(in.data(), kernel_, 16), STATUS_ACCESS_VIOLATION);
  // A 16-byte read starting 8 bytes below kUserSpaceTop crosses the top and is refused.
  EXPECT_EQ(CopyFromUser(in.data(), At(kUserSpaceTop - 8), 16), STATUS_ACCESS_VIOLATION);
  // A zero-length copy succeeds even from a null source.
  EXPECT_EQ(CopyFromUser(in.data(), nullptr, 0), STATUS_SUCCESS);
}

// The probes and copies reach only the calling process's own memory: its
// buffers and the views mapped into it, not another process's, and nothing
// from a thread that works for no process.
TEST_F(ClientBuffers, ProbesAndCopiesReachOnlyTheCallingProcesssOwnBuffersAndViews) {
  UserProcess other{{"other", false, false}};
  auto* theirs = static_cast<uint8_t*>(other.AllocateUserBuffer(kPage));
  ASSERT_NE(theirs, nullptr);
  void* block = ExAllocatePoolWithTag(NonPagedPool, 2 * kPage, kTag);
  MDL* mdl = IoAllocateMdl(block, 2 * kPage, FALSE, FALSE, nullptr);
  MmBuildMdlForNonPagedPool(mdl);
  // Two MDLs over one block give each process its own view of the same memory. Shared bytes are
  // not enough for access: only the caller's own view is accepted.
  auto* myView = static_cast<uint8_t*>(MapForClient(client_, mdl));
  MDL* otherMdl = IoAllocateMdl(block, 2 * kPage, FALSE, FALSE, nullptr);
  MmBuildMdlForNonPagedPool(otherMdl);
  auto* theirView = static_cast<uint8_t*>(MapForClient(other, otherMdl));
  ASSERT_TRUE(myView && theirView);

  struct Case {
    const char* what;
    UserProcess* caller;
    uint8_t* address;
    size_t length;
    NTSTATUS status;
  };
  // "past my view" starts one page into a two-page view and runs two pages, so its second page
  // lies outside the view.
  const Case cases[] = {
      {"my buffer", &client_, good_, 64, STATUS_SUCCESS},
      {"my view", &client_, myView + 100, kPage, STATUS_SUCCESS},
      {"past my view", &client_, myView + kPage, 2 * kPage, STATUS_ACCESS_VIOLATION},
      {"another process's buffer", &client_, theirs, 64, STATUS_ACCESS_VIOLATION},
      {"another process's view", &client_, theirView, 64, STATUS_ACCESS_VIOLATION},
      {"the other's own buffer", &other, theirs, 64, STATUS_SUCCESS},
      {"my buffer from the other", &other, good_, 64, STATUS_ACCESS_VIOLATION},
      {"no process", nullptr, good_, 64, STATUS_ACCESS_VIOLATION},
  };
  std::vector<uint8_t> own(2 * kPage, 0x5A);
  std::memset(theirs, 0x11, 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The caller is switched directly for each case, and null means the thread works for no
    // process.
    detail::SetCurrentUserProcess(c.caller);
    EXPECT_EQ(ProbeForRead(c.address, c.length, 1), c.status);
    EXPECT_EQ(ProbeForWrite(c.address, c.length, 1), c.status);
    EXPECT_EQ(CopyFromUser(own.data(), c.address, c.length), c.status);
    EXPECT_EQ(CopyToUser(c.address, own.data(), c.length), c.status);
  }
  // The loop leaves the last case's null process current. Putting client_ back returns the thread
  // to the fixture's state before cleanup.
  detail::SetCurrentUserProcess(&client_);
  EXPECT_EQ(std::memcmp(theirs, std::vector<uint8_t>(64, 0x11).data(), 64), 0) << "nothing of the other changed";

  UnmapForClient(client_, myView, mdl);
  UnmapForClient(other, theirView, otherMdl);
  IoFreeMdl(mdl);
  IoFreeMdl(otherMdl);
  ExFreePoolWithTag(block, kTag);
}

}  // namespace
}  // namespace kernel
