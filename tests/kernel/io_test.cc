// The request path through the kernel layer with a small driver of the test's
// own: names and links, the open's security check, buffered control requests,
// pending requests with their cancel routine, and the stack's completion.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/clock/virtual_clock.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/user.h"

namespace kernel {
namespace {

constexpr ULONG kEcho = CTL_CODE(0x8000, 0x801, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr ULONG kPark = CTL_CODE(0x8000, 0x802, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr ULONG kRelease = CTL_CODE(0x8000, 0x803, METHOD_BUFFERED, FILE_READ_ACCESS);

// Per-device state in the extension that IoCreateDeviceSecure allocates at sizeof(TestExtension).
// It holds the lower device returned by attachment, a slot for one parked request, and counts of
// create, cleanup and close requests that the tests read back through Extension().
struct TestExtension {
  DEVICE_OBJECT* lower;
  IRP* parked;
  int creates, cleanups, closes;
};

TestExtension* Ext(DEVICE_OBJECT* d) { return static_cast<TestExtension*>(d->DeviceExtension); }

// Fills the status block before IoCompleteRequest, because the caller reads Status and Information
// from it once the request completes. Returning the status lets each dispatch routine complete and
// return in one statement.
NTSTATUS Complete(IRP* irp, NTSTATUS status, ULONG_PTR bytes) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = bytes;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Cancel routine, entered with the cancel spin lock held, which it gives back first. Release may
// take the same request from the slot at the same time, so the compare-exchange clears the slot
// only while it still points at this request. The request is completed here in every case, because
// Release completes a parked request only while its cancel routine is still set.
void CancelParked(DEVICE_OBJECT* device, IRP* irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  IRP* expected = irp;  // the slot is emptied only if it still holds this request
  __atomic_compare_exchange_n(&Ext(device)->parked, &expected, nullptr, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  Complete(irp, STATUS_CANCELLED, 0);
}

NTSTATUS OnCreate(DEVICE_OBJECT* d, IRP* irp) {
  ++Ext(d)->creates;
  return Complete(irp, STATUS_SUCCESS, 0);
}
NTSTATUS OnCleanup(DEVICE_OBJECT* d, IRP* irp) {
  ++Ext(d)->cleanups;
  return Complete(irp, STATUS_SUCCESS, 0);
}
NTSTATUS OnClose(DEVICE_OBJECT* d, IRP* irp) {
  ++Ext(d)->closes;
  return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS OnControl(DEVICE_OBJECT* d, IRP* irp) {
  IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
  auto* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  switch (s->Parameters.DeviceIoControl.IoControlCode) {
    case kEcho: {
      // Input and output share the system buffer, so each input byte is raised by one in place and
      // Information says how many bytes go back. With input {1, 2, 3}, the caller's output reads
      // {2, 3, 4} and the byte count is 3.
      ULONG n = s->Parameters.DeviceIoControl.InputBufferLength;
      for (ULONG i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>(buffer[i] + 1);
      return Complete(irp, STATUS_SUCCESS, n);
    }
    case kPark:
      // The request is marked pending and given its cancel routine before it is published in the
      // slot. Whichever of Release or cancel reaches it therefore finds it pending and
      // cancellable, and STATUS_PENDING leaves completion to that one.
      IoMarkIrpPending(irp);
      IoSetCancelRoutine(irp, CancelParked);
      __atomic_store_n(&Ext(d)->parked, irp, __ATOMIC_SEQ_CST);
      return STATUS_PENDING;
    case kRelease: {
      // The atomic exchange lets only one Release take the request. IoSetCancelRoutine returns the
      // routine it replaced: non-null means cancellation has not claimed the request, so Release
      // completes it with the four bytes "done". Null means CancelParked is already running and
      // will complete it, so Release must not.
      IRP* parked = __atomic_exchange_n(&Ext(d)->parked, nullptr, __ATOMIC_SEQ_CST);
      if (parked && IoSetCancelRoutine(parked, nullptr)) {
        std::memcpy(parked->AssociatedIrp.SystemBuffer, "done", 4);
        Complete(parked, STATUS_SUCCESS, 4);
      }
      // The Release request itself always succeeds with no data, whether or not anything was
      // parked.
      return Complete(irp, STATUS_SUCCESS, 0);
    }
    default:
      // Any other code, such as 0x1234 below, fails with STATUS_INVALID_DEVICE_REQUEST and zero
      // bytes.
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

NTSTATUS OnPnp(DEVICE_OBJECT* d, IRP* irp) {
  // The minor code is read before the request goes down, because after IoCallDriver the lower
  // driver may have completed it and its stack location must not be touched.
  UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  DEVICE_OBJECT* lower = Ext(d)->lower;
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = IoCallDriver(lower, irp);
  // Removal is passed down first, and only then are the link, the attachment and the device
  // undone; TearDown checks that no link and no device remain.
  if (minor == IRP_MN_REMOVE_DEVICE) {
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\KernelTest");
    IoDeleteSymbolicLink(&link);
    IoDetachDevice(lower);
    IoDeleteDevice(d);
  }
  return status;
}

NTSTATUS OnAdd(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo) {
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, u"\\Device\\KernelTest");
  RtlInitUnicodeString(&link, u"\\DosDevices\\KernelTest");
  DEVICE_OBJECT* d;
  // All access goes to SYSTEM and administrators only. FILE_DEVICE_SECURE_OPEN makes the check
  // apply to every open of the device, and the refused guest open depends on it.
  NTSTATUS s = IoCreateDeviceSecure(driver, sizeof(TestExtension), &name, FILE_DEVICE_UNKNOWN,
                                    FILE_DEVICE_SECURE_OPEN, FALSE, SDDL_DEVOBJ_SYS_ALL_ADM_ALL,
                                    nullptr, &d);
  if (!NT_SUCCESS(s)) return s;
  IoCreateSymbolicLink(&link, &name);
  // OnPnp forwards to the lower pointer stored here. Clearing DO_DEVICE_INITIALIZING afterwards
  // lets opens reach the device.
  Ext(d)->lower = IoAttachDeviceToDeviceStack(d, pdo);
  d->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

// Fills the dispatch table for the five major functions these tests send and registers OnAdd as
// the add-device routine.
NTSTATUS Entry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
  driver->MajorFunction[IRP_MJ_CREATE] = OnCreate;
  driver->MajorFunction[IRP_MJ_CLEANUP] = OnCleanup;
  driver->MajorFunction[IRP_MJ_CLOSE] = OnClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = OnControl;
  driver->MajorFunction[IRP_MJ_PNP] = OnPnp;
  driver->DriverExtension->AddDevice = OnAdd;
  return STATUS_SUCCESS;
}

class KernelIo : public ::testing::Test {
 protected:
  // The fault count is taken first so that TearDown can require the test added none; then the
  // driver is loaded and its device added, so each test starts with the device present.
  void SetUp() override {
    faults_ = KernelFaultCount();
    NTSTATUS s;
    driver_ = LoadedDriver::Load("\\Driver\\KernelTest", Entry, &s);
    ASSERT_TRUE(driver_);
    pnp_ = std::make_unique<PnpDevice>(*driver_);
    ASSERT_EQ(pnp_->Add(), STATUS_SUCCESS);
  }
  // The PnpDevice is dropped before the driver it was built from. An empty namespace afterwards
  // shows that OnPnp undid what OnAdd created.
  void TearDown() override {
    EXPECT_EQ(pnp_->Remove(), STATUS_SUCCESS);
    pnp_.reset();
    driver_.reset();
    NamespaceCounts n = QueryNamespace();
    EXPECT_EQ(n.symbolicLinks, 0u);
    EXPECT_EQ(n.devices, 0u);
    EXPECT_EQ(KernelFaultCount(), faults_) << LastKernelFault();
  }
  TestExtension* Extension() { return Ext(pnp_->FunctionalDevice()); }

  uint64_t faults_;
  std::unique_ptr<LoadedDriver> driver_;
  std::unique_ptr<PnpDevice> pnp_;
};

TEST_F(KernelIo, OpenByLinkOrNameSendsCreateAndCloseSendsCleanupThenClose) {
  UserProcess admin({"root", true, false});
  // The Win32 device path, the link and the device name all resolve to the same device.
  for (const char* name : {"\\\\.\\KernelTest", "\\DosDevices\\KernelTest", "\\Device\\KernelTest"}) {
    std::unique_ptr<DeviceHandle> h;
    ASSERT_EQ(DeviceHandle::Open(admin, name, &h), STATUS_SUCCESS) << name;
    // A second Close of the same handle sends nothing more, so each name gives exactly one create,
    // one cleanup and one close, three of each in all.
    h->Close();
    h->Close();
  }
  EXPECT_EQ(Extension()->creates, 3);
  EXPECT_EQ(Extension()->cleanups, 3);
  EXPECT_EQ(Extension()->closes, 3);
  std::unique_ptr<DeviceHandle> h;
  EXPECT_EQ(DeviceHandle::Open(admin, "\\\\.\\NoSuchDevice", &h), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(KernelIo, TheSecurityDescriptorKeepsOrdinaryUsersOut) {
  UserProcess user({"guest", false, false});
  UserProcess system({"SYSTEM", false, true});
  std::unique_ptr<DeviceHandle> h;
  EXPECT_EQ(DeviceHandle::Open(user, "\\\\.\\KernelTest", &h), STATUS_ACCESS_DENIED);
  EXPECT_FALSE(h);
  EXPECT_EQ(Extension()->creates, 0) << "a refused open never reaches the driver";
  EXPECT_EQ(DeviceHandle::Open(system, "\\\\.\\KernelTest", &h), STATUS_SUCCESS);
}

TEST_F(KernelIo, BufferedRequestsCarryInputAndOutputThroughOneSystemBuffer) {
  UserProcess admin({"root", true, false});
  std::unique_ptr<DeviceHandle> h;
  ASSERT_EQ(DeviceHandle::Open(admin, "\\\\.\\KernelTest", &h), STATUS_SUCCESS);
  uint8_t in[3] = {1, 2, 3}, out[8] = {};
  // bytes starts at 99 so the check proves Control wrote the count, and the unknown code below
  // must set it back to 0.
  ULONG bytes = 99;
  EXPECT_EQ(h->Control(kEcho, in, 3, out, 8, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 3u);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[2], 4);
  EXPECT_EQ(h->Control(0x1234, nullptr, 0, nullptr, 0, &bytes), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(bytes, 0u);
}

TEST_F(KernelIo, APendingRequestCompletesOnceByTheDriverOrByItsCancelRoutine) {
  UserProcess admin({"root", true, false});
  std::unique_ptr<DeviceHandle> h;
  ASSERT_EQ(DeviceHandle::Open(admin, "\\\\.\\KernelTest", &h), STATUS_SUCCESS);

  PendingControl waiting = h->ControlAsync(kPark, nullptr, 0, 4);
  // The request is parked in the slot, so the wait of 20 runs out without completion.
  EXPECT_FALSE(waiting.Wait(20));
  EXPECT_EQ(h->Control(kRelease, nullptr, 0, nullptr, 0, nullptr), STATUS_SUCCESS);
  ASSERT_TRUE(waiting.Wait(PendingControl::kWaitForever));
  EXPECT_EQ(waiting.Status(), STATUS_SUCCESS);
  ASSERT_EQ(waiting.BytesReturned(), 4u);
  EXPECT_EQ(std::memcmp(waiting.Output().data(), "done", 4), 0);
  EXPECT_FALSE(waiting.Cancel()) << "a completed request has no cancel routine";

  PendingControl cancelled = h->ControlAsync(kPark, nullptr, 0, 4);
  // Cancel succeeds while the cancel routine is still set; CancelParked then completes with
  // STATUS_CANCELLED and no bytes.
  EXPECT_TRUE(cancelled.Cancel());
  ASSERT_TRUE(cancelled.Wait(PendingControl::kWaitForever));
  EXPECT_EQ(cancelled.Status(), STATUS_CANCELLED);
  EXPECT_EQ(cancelled.BytesReturned(), 0u);

  // Closing with a request still parked cancels it before the close.
  PendingControl left = h->ControlAsync(kPark, nullptr, 0, 4);
  h->Close();
  EXPECT_TRUE(left.Completed());
  EXPECT_EQ(left.Status(), STATUS_CANCELLED);
}

TEST_F(KernelIo, WaitingForAPendingRequestTakesItsTimeOnThePlatformClock) {
  plat::VirtualClock clock(plat::VirtualClock::Options{0, true});
  clock.RegisterCurrentThread();
  UserProcess admin({"root", true, false});
  std::unique_ptr<DeviceHandle> h;
  ASSERT_EQ(DeviceHandle::Open(admin, "\\\\.\\KernelTest", &h), STATUS_SUCCESS);
  PendingControl waiting = h->ControlAsync(kPark, nullptr, 0, 4);
  int64_t start = clock.Now();
  EXPECT_FALSE(waiting.Wait(20));
  // The wait timed out with the virtual clock moved by exactly 20 * 1000000, so the timeout was
  // measured on the registered clock.
  EXPECT_EQ(clock.Now() - start, 20 * 1000000);
  EXPECT_EQ(h->Control(kRelease, nullptr, 0, nullptr, 0, nullptr), STATUS_SUCCESS);
  EXPECT_TRUE(waiting.Wait(20));
  EXPECT_EQ(clock.Now() - start, 20 * 1000000) << "a completed request ends the wait at once";
  h->Close();
  clock.UnregisterCurrentThread();
}

TEST_F(KernelIo, ARaceOfTakeAndCancelCompletesEveryRequestExactlyOnce) {
  UserProcess admin({"root", true, false});
  std::unique_ptr<DeviceHandle> h;
  ASSERT_EQ(DeviceHandle::Open(admin, "\\\\.\\KernelTest", &h), STATUS_SUCCESS);
  // Each round parks a request and races a cancel on another thread against Release.
  // IoSetCancelRoutine lets only one of them complete it, with success or cancellation, and Wait
  // returning true shows the completion happened.
  for (int i = 0; i < 200; ++i) {
    PendingControl p = h->ControlAsync(kPark, nullptr, 0, 4);
    std::thread canceller([&] { p.Cancel(); });
    h->Control(kRelease, nullptr, 0, nullptr, 0, nullptr);
    canceller.join();
    ASSERT_TRUE(p.Wait(PendingControl::kWaitForever));
    NTSTATUS s = p.Status();
    EXPECT_TRUE(s == STATUS_SUCCESS || s == STATUS_CANCELLED);
  }
}

TEST_F(KernelIo, AProcessThatEndsClosesItsHandles) {
  std::unique_ptr<DeviceHandle> h;  // outlives its process, as a leaked handle would
  {
    UserProcess admin({"root", true, false});
    ASSERT_EQ(DeviceHandle::Open(admin, "\\\\.\\KernelTest", &h), STATUS_SUCCESS);
  }
  // Ending the process closed the handle and sent the close request, though h still exists.
  EXPECT_EQ(Extension()->closes, 1);
}

}  // namespace
}  // namespace kernel
