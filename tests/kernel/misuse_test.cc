// Misuse of the kernel layer reaches the fault ledger, as a driver verifier
// would report it, and leaves the layer usable: spin locks that know their
// holder, the plug-and-play state of a device, and remove locks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/dpc.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/remove_lock.h"
#include "platform/win32/waitable.h"
#include "support/wait_until.h"

namespace kernel {
namespace {

using zorv::testing::WaitUntil;

// The one fault a misuse should have made since before, with its text.
void ExpectOneFault(uint64_t before, const char* text) {
  EXPECT_EQ(KernelFaultCount(), before + 1);
  // The text is matched as a substring of the last fault and printed when it is missing.
  EXPECT_NE(std::string(LastKernelFault()).find(text), std::string::npos) << LastKernelFault();
}

// The lock can be taken and given back by another thread: nothing holds it.
bool IsFree(KSPIN_LOCK* lock) {
  std::atomic<bool> done{false};
  // The attempt runs on another thread, so a lock still held by this thread shows as a wait
  // instead of a recursive acquire here.
  std::thread other([&] {
    KIRQL old;
    KeAcquireSpinLock(lock, &old);
    KeReleaseSpinLock(lock, old);
    done = true;
  });
  bool free = WaitUntil([&] { return done.load(); });
  if (free) other.join();
  else other.detach();  // left spinning: the test fails
  return free;
}

// The inner acquire is the one fault. Its release leaves the outer hold in place, so the outer
// release is the one that frees the lock.
void RecursiveAcquire(KSPIN_LOCK* lock) {
  KIRQL outer, inner;
  KeAcquireSpinLock(lock, &outer);
  KeAcquireSpinLock(lock, &inner);
  KeReleaseSpinLock(lock, inner);
  EXPECT_EQ(lock->owner.load(), plat::CurrentThreadKey()) << "the outer hold stays";
  KeReleaseSpinLock(lock, outer);
}

// The other thread's release is refused and reported, ownership stays here, and the release
// afterwards frees the lock.
void ReleaseByAnotherThread(KSPIN_LOCK* lock) {
  KIRQL old;
  KeAcquireSpinLock(lock, &old);
  std::thread([lock] { KeReleaseSpinLock(lock, PASSIVE_LEVEL); }).join();
  EXPECT_EQ(lock->owner.load(), plat::CurrentThreadKey()) << "its holder keeps it";
  KeReleaseSpinLock(lock, old);
}

// The acquire at passive level is the fault. The IRQL is raised to DISPATCH_LEVEL only so the
// release is legal and adds no second fault, then lowered so the test finds PASSIVE_LEVEL.
void AtDpcLevelFromPassive(KSPIN_LOCK* lock) {
  KeAcquireSpinLockAtDpcLevel(lock);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  KeReleaseSpinLockFromDpcLevel(lock);
  KeLowerIrql(old);
}

void ReleaseWhenFree(KSPIN_LOCK* lock) { KeReleaseSpinLock(lock, PASSIVE_LEVEL); }

// KeFlushQueuedDpcs returns only after the DPC has run, so its fault is recorded before
// ExpectOneFault looks. IsFree then shows the layer gave the lock back.
void DpcReturnsHoldingIt(KSPIN_LOCK* lock) {
  KDPC dpc;
  KeInitializeDpc(&dpc, [](KDPC*, void* l, void*, void*) {
    KeAcquireSpinLockAtDpcLevel(static_cast<KSPIN_LOCK*>(l));
  }, lock);
  KeInsertQueueDpc(&dpc, nullptr, nullptr);
  KeFlushQueuedDpcs();
}

// One case: a name for the test, the function that commits the misuse on a freshly initialised
// lock, and part of the text the fault must contain.
struct SpinLockMisuse {
  const char* name;
  void (*misuse)(KSPIN_LOCK*);
  const char* fault;
};

// Makes gtest messages print the case name instead of the struct's bytes.
void PrintTo(const SpinLockMisuse& c, std::ostream* os) { *os << c.name; }

class KernelSpinLockMisuse : public ::testing::TestWithParam<SpinLockMisuse> {};

// Each case must add exactly one fault and leave the IRQL at PASSIVE_LEVEL with the lock free for
// another thread.
TEST_P(KernelSpinLockMisuse, IsOneFaultAndLeavesTheLockUsable) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  uint64_t before = KernelFaultCount();
  GetParam().misuse(&lock);
  ExpectOneFault(before, GetParam().fault);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  EXPECT_TRUE(IsFree(&lock));
}

// The lambda turns each case's name into the test name suffix, so names must be unique and valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, KernelSpinLockMisuse,
    ::testing::Values(
        SpinLockMisuse{"Recursive", RecursiveAcquire, "acquired again by the thread that holds it"},
        SpinLockMisuse{"OtherThread", ReleaseByAnotherThread, "released by a thread that does not hold it"},
        SpinLockMisuse{"BelowDispatch", AtDpcLevelFromPassive, "KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL"},
        SpinLockMisuse{"NotHeld", ReleaseWhenFree, "released that was not held"},
        SpinLockMisuse{"DpcReturns", DpcReturnsHoldingIt, "DPC routine returned with a spin lock held"}),
    [](const ::testing::TestParamInfo<SpinLockMisuse>& info) { return std::string(info.param.name); });

// Locks given back in another order than taken leave the holder's record of
// what it holds whole: a DPC that returns still holding the last one taken is
// one fault, and that lock, and only that one, is given back for it.
TEST(KernelSpinLock, LocksReleasedOutOfOrderLeaveOnlyTheOneStillHeld) {
  // The three locks reach the DPC together in one struct through its context pointer.
  struct Locks {
    KSPIN_LOCK first, second, third;
  } locks;
  KeInitializeSpinLock(&locks.first);
  KeInitializeSpinLock(&locks.second);
  KeInitializeSpinLock(&locks.third);
  KDPC dpc;
  KeInitializeDpc(&dpc, [](KDPC*, void* context, void*, void*) {
    auto* l = static_cast<Locks*>(context);
    KeAcquireSpinLockAtDpcLevel(&l->first);
    KeAcquireSpinLockAtDpcLevel(&l->second);
    KeAcquireSpinLockAtDpcLevel(&l->third);
    // second is released before first, and third never; the layer must still find third as the
    // lock held when the routine returns.
    KeReleaseSpinLockFromDpcLevel(&l->second);
    KeReleaseSpinLockFromDpcLevel(&l->first);
  }, &locks);
  const uint64_t before = KernelFaultCount();
  KeInsertQueueDpc(&dpc, nullptr, nullptr);
  KeFlushQueuedDpcs();
  ExpectOneFault(before, "DPC routine returned with a spin lock held");
  EXPECT_TRUE(IsFree(&locks.first));
  EXPECT_TRUE(IsFree(&locks.second));
  EXPECT_TRUE(IsFree(&locks.third));
}

// A small function driver: its device on the stack, requests passed down.
struct StackExtension {
  DEVICE_OBJECT* lower;
};

// The minor code is captured before passing down, since the request may be finished once
// IoCallDriver returns. On removal the device is detached and deleted only after the lower devices
// have seen the request.
NTSTATUS PassDown(DEVICE_OBJECT* d, IRP* irp) {
  UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  DEVICE_OBJECT* lower = static_cast<StackExtension*>(d->DeviceExtension)->lower;
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = IoCallDriver(lower, irp);
  if (minor == IRP_MN_REMOVE_DEVICE) {
    IoDetachDevice(lower);
    IoDeleteDevice(d);
  }
  return status;
}

// No name and no link, so the state tests involve only the device and its attachment.
NTSTATUS AddOnTop(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo) {
  DEVICE_OBJECT* d;
  NTSTATUS s = IoCreateDevice(driver, sizeof(StackExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &d);
  if (!NT_SUCCESS(s)) return s;
  static_cast<StackExtension*>(d->DeviceExtension)->lower = IoAttachDeviceToDeviceStack(d, pdo);
  d->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

NTSTATUS StackEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
  driver->MajorFunction[IRP_MJ_PNP] = PassDown;
  driver->DriverExtension->AddDevice = AddOnTop;
  return STATUS_SUCCESS;
}

enum Step { kAdd, kStart, kStop, kSurprise, kRemove };

struct PnpSequence {
  const char* name;
  std::vector<Step> steps;
  size_t refusedStep;  // the one step refused with STATUS_INVALID_DEVICE_STATE
};

void PrintTo(const PnpSequence& c, std::ostream* os) { *os << c.name; }

class KernelPnpState : public ::testing::TestWithParam<PnpSequence> {};

TEST_P(KernelPnpState, ARequestTheStateDoesNotAllowIsRefusedAndReported) {
  NTSTATUS s;
  auto driver = LoadedDriver::Load("\\Driver\\StackTest", StackEntry, &s);
  ASSERT_TRUE(driver);
  {
    PnpDevice device(*driver);
    // An empty resource list, passed as both of Start's lists.
    CM_RESOURCE_LIST none = MakeResourceList(nullptr, 0);
    uint64_t before = KernelFaultCount();
    const std::vector<Step>& steps = GetParam().steps;
    // removed records whether the last successful Add was undone by a successful Remove, so the
    // device gets one final Remove only while it is still present.
    bool removed = false;
    for (size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE(i);
      NTSTATUS status = STATUS_UNSUCCESSFUL;
      switch (steps[i]) {
        case kAdd: status = device.Add(); break;
        case kStart: status = device.Start(none, none); break;
        case kStop: status = device.Stop(); break;
        case kSurprise: status = device.SurpriseRemove(); break;
        case kRemove: status = device.Remove(); break;
      }
      if (i == GetParam().refusedStep) {
        EXPECT_EQ(status, STATUS_INVALID_DEVICE_STATE);
        EXPECT_EQ(KernelFaultCount(), before + 1);
      } else {
        EXPECT_EQ(status, STATUS_SUCCESS);
        if (steps[i] == kRemove) removed = true;
        else if (steps[i] == kAdd) removed = false;
      }
    }
    // Checked again after the loop: steps after the refused one added no fault of their own.
    EXPECT_EQ(KernelFaultCount(), before + 1);
    if (!removed) {
      EXPECT_EQ(device.Remove(), STATUS_SUCCESS);
    }
    // Every path ends with no functional device.
    EXPECT_EQ(device.FunctionalDevice(), nullptr);
  }
}

// In StartBeforeAdd the refusal is step 0 and the Add after it succeeds, so the final Remove is
// still sent. In RemoveTwice and StopAfterRemove the device is already removed, so it is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, KernelPnpState,
    ::testing::Values(
        PnpSequence{"StartOfAStartedDevice", {kAdd, kStart, kStart}, 2},
        PnpSequence{"StartBeforeAdd", {kStart, kAdd}, 0},
        PnpSequence{"StopOfADeviceNotStarted", {kAdd, kStop}, 1},
        PnpSequence{"StartAfterSurpriseRemoval", {kAdd, kStart, kSurprise, kStart}, 3},
        PnpSequence{"SecondAdd", {kAdd, kAdd}, 1},
        PnpSequence{"RemoveTwice", {kAdd, kRemove, kRemove}, 2},
        PnpSequence{"StopAfterRemove", {kAdd, kStart, kRemove, kStop}, 3}),
    [](const ::testing::TestParamInfo<PnpSequence>& info) { return std::string(info.param.name); });

TEST(KernelPnpState, EveryAllowedRoadRunsWithoutAFault) {
  NTSTATUS s;
  auto driver = LoadedDriver::Load("\\Driver\\StackTest", StackEntry, &s);
  uint64_t before = KernelFaultCount();
  {
    PnpDevice device(*driver);
    CM_RESOURCE_LIST none = MakeResourceList(nullptr, 0);
    EXPECT_EQ(device.Add(), STATUS_SUCCESS);
    EXPECT_EQ(device.SurpriseRemove(), STATUS_SUCCESS) << "added, never started";
    EXPECT_EQ(device.Remove(), STATUS_SUCCESS);
    EXPECT_EQ(device.Add(), STATUS_SUCCESS) << "the device is found again";
    EXPECT_EQ(device.Start(none, none), STATUS_SUCCESS);
    EXPECT_EQ(device.Stop(), STATUS_SUCCESS);
    EXPECT_EQ(device.Start(none, none), STATUS_SUCCESS);
    EXPECT_EQ(device.Remove(), STATUS_SUCCESS) << "removal of a started device";
  }
  EXPECT_EQ(KernelFaultCount(), before) << LastKernelFault();
}

TEST(KernelRemoveLock, TheRemovalWaitsForEveryHoldAndThenRefusesNewOnes) {
  uint64_t before = KernelFaultCount();
  IO_REMOVE_LOCK lock;
  IoInitializeRemoveLock(&lock, 0, 0, 0);
  int request, removal;  // tags
  ASSERT_EQ(IoAcquireRemoveLock(&lock, &request), STATUS_SUCCESS);
  std::atomic<bool> removed{false};
  // The remover takes its own hold, then releases it with IoReleaseRemoveLockAndWait, which marks
  // the lock removed and blocks until the request's hold is given back.
  std::thread remover([&] {
    ASSERT_EQ(IoAcquireRemoveLock(&lock, &removal), STATUS_SUCCESS);
    IoReleaseRemoveLockAndWait(&lock, &removal);
    removed = true;
  });
  // Once Removed is set, new acquires are refused with STATUS_DELETE_PENDING and take no hold.
  ASSERT_TRUE(WaitUntil([&] { return InterlockedRead(&lock.Removed) != 0; }));
  EXPECT_EQ(IoAcquireRemoveLock(&lock, &request), STATUS_DELETE_PENDING);
  // 10 ms gives the remover time to return too early if it were going to, while the request's hold
  // is still out.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(removed.load()) << "a request still holds the lock";
  // Releasing the last hold ends the remover's wait; the lock stays removed and keeps refusing
  // acquires.
  IoReleaseRemoveLock(&lock, &request);
  remover.join();
  EXPECT_TRUE(removed.load());
  EXPECT_EQ(IoAcquireRemoveLock(&lock, &request), STATUS_DELETE_PENDING);
  // Refused acquires and the wait are normal use, so there is no fault.
  EXPECT_EQ(KernelFaultCount(), before) << LastKernelFault();
}

// One case: a name, the steps that misuse a lock, and part of the text the one fault must contain.
struct RemoveLockMisuse {
  const char* name;
  void (*misuse)(IO_REMOVE_LOCK*);
  const char* fault;
};

void PrintTo(const RemoveLockMisuse& c, std::ostream* os) { *os << c.name; }

class KernelRemoveLockMisuse : public ::testing::TestWithParam<RemoveLockMisuse> {};

TEST_P(KernelRemoveLockMisuse, IsOneFault) {
  // The lock is left uninitialised here: each case initialises it, except NeverInitialised, whose
  // acquire on the uninitialised lock is its misuse.
  IO_REMOVE_LOCK lock;
  uint64_t before = KernelFaultCount();
  GetParam().misuse(&lock);
  ExpectOneFault(before, GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KernelRemoveLockMisuse,
    ::testing::Values(
        RemoveLockMisuse{"NeverInitialised", [](IO_REMOVE_LOCK* l) { IoAcquireRemoveLock(l, nullptr); },
                         "never initialised"},
        RemoveLockMisuse{"ReleaseWithoutAcquire",
                         [](IO_REMOVE_LOCK* l) {
                           IoInitializeRemoveLock(l, 0, 0, 0);
                           // A release with no hold outstanding.
                           IoReleaseRemoveLock(l, nullptr);
                         },
                         "without a matching IoAcquireRemoveLock"},
        RemoveLockMisuse{"WaitWithoutHolding",
                         [](IO_REMOVE_LOCK* l) {
                           IoInitializeRemoveLock(l, 0, 0, 0);
                           // The wait needs the caller's own hold to release, and none was taken.
                           IoReleaseRemoveLockAndWait(l, nullptr);
                         },
                         "without holding the lock"},
        RemoveLockMisuse{"WaitTwice",
                         [](IO_REMOVE_LOCK* l) {
                           IoInitializeRemoveLock(l, 0, 0, 0);
                           IoAcquireRemoveLock(l, nullptr);
                           // The first acquire and wait are correct use and remove the lock; the
                           // second wait meets a removed lock and is the one fault.
                           IoReleaseRemoveLockAndWait(l, nullptr);
                           IoReleaseRemoveLockAndWait(l, nullptr);
                         },
                         "already removed"}),
    [](const ::testing::TestParamInfo<RemoveLockMisuse>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kernel
