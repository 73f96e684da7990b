// Register accesses on the bus against devices that come and go: an access
// in flight keeps its device on the bus, one after the device left reads all
// ones, register runs reach the device in order, and a run of accesses is
// announced to its device and keeps it on the bus until its end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/io_space.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/sync.h"

namespace kernel {
namespace {

// Reads give offset ^ tag; writes are kept in order; a read of kHold stays
// in the handler until released.
class TestDevice : public MmioDevice {
 public:
  static constexpr ULONG kHold = 0x40;
  explicit TestDevice(ULONG tag) : tag_(tag) {}
  ULONG MmioRead(ULONG offset) override {
    if (offset == kHold) {
      inside.store(true);
      while (!release.load()) std::this_thread::yield();
    }
    return offset ^ tag_;
  }
  void MmioWrite(ULONG offset, ULONG value) override { writes.push_back({offset, value}); }

  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::vector<std::pair<ULONG, ULONG>> writes;

 private:
  ULONG tag_;
};

// Serves runs of registers at once and counts them.
class RunDevice : public TestDevice {
 public:
  RunDevice() : TestDevice(0x11110000u) {}
  void MmioReadBuffer(ULONG offset, ULONG* buffer, ULONG count) override {
    ++runs;
    TestDevice::MmioReadBuffer(offset, buffer, count);
  }
  void MmioWriteBuffer(ULONG offset, const ULONG* buffer, ULONG count) override {
    ++runs;
    TestDevice::MmioWriteBuffer(offset, buffer, count);
  }
  int runs = 0;
};

struct Mapped {
  explicit Mapped(MmioDevice* device, ULONG bytes = 0x1000) : device(device), bytes(bytes) {
    regs = static_cast<ULONG*>(MmMapIoSpace(AttachBusDevice(device, bytes), bytes, MmNonCached));
  }
  ~Mapped() {
    if (regs) MmUnmapIoSpace(regs, bytes);
  }
  MmioDevice* device;
  ULONG bytes;
  ULONG* regs = nullptr;
};

TEST(KernelBusAccess, DeviceLeavesOnlyAfterTheAccessInFlightAndLaterReadsFault) {
  TestDevice device(0x5A5A0000u);
  Mapped m(&device);
  ASSERT_NE(m.regs, nullptr);
  std::atomic<ULONG> held{0};
  std::atomic<bool> detached{false};
  std::thread reader([&] {
    EXPECT_EQ(READ_REGISTER_ULONG(m.regs + 1), 4u ^ 0x5A5A0000u);  // the thread knows the view now
    held = READ_REGISTER_ULONG(m.regs + TestDevice::kHold / 4);
    while (!detached.load()) std::this_thread::yield();
    const uint64_t faults = KernelFaultCount();
    EXPECT_EQ(READ_REGISTER_ULONG(m.regs + 1), 0xFFFFFFFFu) << "read through a view whose device left";
    EXPECT_EQ(KernelFaultCount(), faults + 1);
  });
  while (!device.inside.load()) std::this_thread::yield();
  std::thread detacher([&] {
    DetachBusDevice(&device);
    detached = true;
  });
  for (int i = 0; i < 200; ++i) std::this_thread::yield();
  EXPECT_FALSE(detached.load()) << "the device left under an access";
  device.release = true;
  detacher.join();
  reader.join();
  EXPECT_EQ(held.load(), TestDevice::kHold ^ 0x5A5A0000u);
}

TEST(KernelBusAccess, RegisterRunsReachTheDeviceInOrderAndFaultPastTheMapping) {
  RunDevice runs;
  Mapped m(&runs);
  ASSERT_NE(m.regs, nullptr);
  const ULONG values[3] = {7, 8, 9};
  WRITE_REGISTER_BUFFER_ULONG(m.regs + 2, values, 3);
  ULONG read[3] = {};
  READ_REGISTER_BUFFER_ULONG(m.regs + 2, read, 3);
  EXPECT_EQ(runs.runs, 2) << "one call of the device a run";
  EXPECT_EQ(runs.writes, (std::vector<std::pair<ULONG, ULONG>>{{8, 7}, {12, 8}, {16, 9}}));
  EXPECT_EQ(read[0], 8u ^ 0x11110000u);
  EXPECT_EQ(read[2], 16u ^ 0x11110000u);

  // A device without runs of its own sees single accesses.
  TestDevice plain(0);
  Mapped p(&plain);
  WRITE_REGISTER_BUFFER_ULONG(p.regs, values, 2);
  EXPECT_EQ(plain.writes, (std::vector<std::pair<ULONG, ULONG>>{{0, 7}, {4, 8}}));

  // A run that leaves the mapping: the registers inside it are served, each one
  // past its end is a fault.
  ULONG edge[3] = {};
  const uint64_t faults = KernelFaultCount();
  READ_REGISTER_BUFFER_ULONG(m.regs + 0x1000 / 4 - 1, edge, 3);
  EXPECT_EQ(edge[0], 0xFFCu ^ 0x11110000u);
  EXPECT_EQ(edge[1], 0xFFFFFFFFu);
  EXPECT_EQ(KernelFaultCount(), faults + 2);
  DetachBusDevice(&plain);
  DetachBusDevice(&runs);
}

// A mapping of part of a device's range, from an offset into it: each access
// reaches the device at that offset plus its own, the first (which resolves
// the mapping) and the ones after it alike, and one that is not word-aligned
// or lies past the mapping's end is a fault every time.
TEST(KernelBusAccess, AMappingFromAnOffsetReachesTheDeviceAtThatOffset) {
  TestDevice device(0);
  const PHYSICAL_ADDRESS bar = AttachBusDevice(&device, 0x2000);
  const PHYSICAL_ADDRESS part = MakeLargeInteger(bar.QuadPart + 0x1100);
  auto* regs = static_cast<ULONG*>(MmMapIoSpace(part, 0x100, MmNonCached));
  ASSERT_NE(regs, nullptr);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(READ_REGISTER_ULONG(regs + 1), 0x1104u);
    EXPECT_EQ(READ_REGISTER_ULONG(regs + 0x3F), 0x11FCu);
    {
      RegisterRun run(regs);
      EXPECT_EQ(READ_REGISTER_ULONG(regs + 2), 0x1108u);
    }
    const uint64_t faults = KernelFaultCount();
    auto* unaligned = reinterpret_cast<ULONG*>(reinterpret_cast<UCHAR*>(regs) + 2);
    EXPECT_EQ(READ_REGISTER_ULONG(unaligned), 0xFFFFFFFFu);
    EXPECT_EQ(READ_REGISTER_ULONG(regs + 0x40), 0xFFFFFFFFu) << "past the mapping, inside the device";
    EXPECT_EQ(KernelFaultCount(), faults + 2);
  }
  MmUnmapIoSpace(regs, 0x100);
  DetachBusDevice(&device);
}

// Notes the starts and ends of runs among its accesses.
class RunNotingDevice : public TestDevice {
 public:
  RunNotingDevice() : TestDevice(0x44440000u) {}
  ULONG MmioRead(ULONG offset) override {
    events.push_back("read " + std::to_string(offset));
    return TestDevice::MmioRead(offset);
  }
  void MmioBeginRun() override { events.push_back("begin"); }
  void MmioEndRun() override {
    events.push_back("end");
    if (holdEnd) {
      inside = true;
      while (!release.load()) std::this_thread::yield();
    }
  }
  std::vector<std::string> events;
  bool holdEnd = false;
};

TEST(KernelBusAccess, ARunIsAnnouncedAroundItsAccessesAndNests) {
  RunNotingDevice device;
  Mapped m(&device);
  ASSERT_NE(m.regs, nullptr);
  // On a thread that has not reached the view before, and nested.
  std::thread([&] {
    RegisterRun outer(m.regs);
    EXPECT_EQ(READ_REGISTER_ULONG(m.regs + 1), 4u ^ 0x44440000u);
    {
      RegisterRun inner(m.regs + 2);
      READ_REGISTER_ULONG(m.regs + 2);
    }
    READ_REGISTER_ULONG(m.regs + 3);
  }).join();
  EXPECT_EQ(device.events,
            (std::vector<std::string>{"begin", "read 4", "begin", "read 8", "end", "read 12", "end"}));

  // Outside every mapping: no device is told, nothing is a fault.
  const uint64_t faults = KernelFaultCount();
  device.events.clear();
  { RegisterRun nowhere(m.regs + 0x1000 / 4); }
  EXPECT_TRUE(device.events.empty());
  EXPECT_EQ(KernelFaultCount(), faults);
  DetachBusDevice(&device);
}

TEST(KernelBusAccess, ADeviceLeavesOnlyAfterTheRunInProgress) {
  RunNotingDevice device;
  device.holdEnd = true;
  Mapped m(&device);
  ASSERT_NE(m.regs, nullptr);
  std::thread runner([&] {
    RegisterRun run(m.regs);
    READ_REGISTER_ULONG(m.regs + 1);
  });
  while (!device.inside.load()) std::this_thread::yield();
  std::atomic<bool> detached{false};
  std::thread detacher([&] {
    DetachBusDevice(&device);
    detached = true;
  });
  for (int i = 0; i < 200; ++i) std::this_thread::yield();
  EXPECT_FALSE(detached.load()) << "the device left during a run";
  device.release = true;
  detacher.join();
  runner.join();
}

// Serves its registers under a lock of its own, held from a run's start to
// its end, as the card model does.
class LockingDevice : public TestDevice {
 public:
  LockingDevice() : TestDevice(0x55550000u) {}
  ULONG MmioRead(ULONG offset) override {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return TestDevice::MmioRead(offset);
  }
  void MmioBeginRun() override { lock.lock(); }
  void MmioEndRun() override { lock.unlock(); }
  std::recursive_mutex lock;
};

// An access that the thread's record does not cover (here: through another
// view of the device) finds the device under the bus lock. The device then
// serves it with the bus lock let go, so that the device's own lock, which a
// run holds before its first access, is never taken in the other order (the
// thread sanitizer reports the two orders as a possible deadlock).
TEST(KernelBusAccess, AnAccessOutsideTheThreadsRecordTakesNoDeviceLockUnderTheBusLock) {
  LockingDevice device;
  const PHYSICAL_ADDRESS bar = AttachBusDevice(&device, 0x2000);
  auto* low = static_cast<ULONG*>(MmMapIoSpace(bar, 0x1000, MmNonCached));
  auto* high = static_cast<ULONG*>(MmMapIoSpace(MakeLargeInteger(bar.QuadPart + 0x1000), 0x1000, MmNonCached));
  ASSERT_NE(low, nullptr);
  ASSERT_NE(high, nullptr);
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_EQ(READ_REGISTER_ULONG(low + 1), 0x55550004u);
    EXPECT_EQ(READ_REGISTER_ULONG(high + 1), 0x55551004u);
    RegisterRun run(low);
    EXPECT_EQ(READ_REGISTER_ULONG(high + 2), 0x55551008u);
    EXPECT_EQ(READ_REGISTER_ULONG(low + 2), 0x55550008u);
  }
  MmUnmapIoSpace(low, 0x1000);
  MmUnmapIoSpace(high, 0x1000);
  DetachBusDevice(&device);
}

// Devices attached, read from several threads and detached again, then
// destroyed: no access may reach a device after it left (the sanitizers see
// a use after free or a race).
TEST(KernelBusAccess, ReadersMeetDevicesThatComeAndGo) {
  TestDevice stays(0x22220000u);
  Mapped s(&stays);
  std::atomic<ULONG*> current{nullptr};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> servedByPassing{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        EXPECT_EQ(READ_REGISTER_ULONG(s.regs + 2), 8u ^ 0x22220000u);
        if (ULONG* regs = current.load()) {
          const ULONG v = READ_REGISTER_ULONG(regs + 3);
          EXPECT_TRUE(v == (12u ^ 0x33330000u) || v == 0xFFFFFFFFu) << v;
          if (v != 0xFFFFFFFFu) servedByPassing.fetch_add(1);
        }
      }
    });
  }
  for (int round = 0; round < 50; ++round) {
    auto passing = std::make_unique<TestDevice>(0x33330000u);
    const ULONG bytes = 0x1000;
    auto* regs = static_cast<ULONG*>(MmMapIoSpace(AttachBusDevice(passing.get(), bytes), bytes, MmNonCached));
    ASSERT_NE(regs, nullptr);
    const uint64_t servedBefore = servedByPassing.load();
    current = regs;
    // Attached until a reader has read it (at most 2 s), so that on a loaded
    // machine too each device meets readers both on the bus and gone.
    const auto attached = std::chrono::steady_clock::now();
    for (int i = 0; i < 20 || (servedByPassing.load() == servedBefore &&
                               std::chrono::steady_clock::now() - attached < std::chrono::seconds(2));
         ++i) {
      std::this_thread::yield();
    }
    DetachBusDevice(passing.get());
    passing.reset();  // reads through regs now fault
    for (int i = 0; i < 5; ++i) std::this_thread::yield();
    current = nullptr;
    for (int i = 0; i < 5; ++i) std::this_thread::yield();
    MmUnmapIoSpace(regs, bytes);
  }
  stop = true;
  for (std::thread& r : readers) r.join();
  EXPECT_GT(servedByPassing.load(), 0u);
  DetachBusDevice(&stays);
}

}  // namespace
}  // namespace kernel
