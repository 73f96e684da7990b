// The card's plug-and-play state and the request gate: a start of a started
// card takes nothing, and stop and removal wait for the client's requests in
// flight before anything is freed; after the removal requests are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "card_fixture.h"
#include "driver/request_gate.h"
#include "driver/requests.h"

namespace capdrv::testing {
namespace {

constexpr ULONG kAnyControl = 0x80006004;

class PnpGate : public DriverTest {};

TEST_F(PnpGate, ASecondStartOfAStartedCardIsRefusedAndTakesNothing) {
  TestCard card(*driver_);
  ASSERT_EQ(card.pnp.Add(), STATUS_SUCCESS);
  ASSERT_EQ(card.Start(), STATUS_SUCCESS);
  MemoryLedger started = QueryMemoryLedger();
  EXPECT_EQ(card.Start(), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(KernelFaultCount(), baseline_.faults + 1) << "the system side reports the misuse";
  baseline_.faults = KernelFaultCount();
  EXPECT_EQ(QueryMemoryLedger().liveAllocations, started.liveAllocations);
  EXPECT_EQ(QueryMemoryLedger().liveIoMappings, started.liveIoMappings);
  EXPECT_EQ(card.pnp.Remove(), STATUS_SUCCESS);
}

TEST_F(PnpGate, TheDriverItselfRefusesAStartWhileStarted) {
  TestCard card(*driver_);
  ASSERT_EQ(card.pnp.Add(), STATUS_SUCCESS);
  ASSERT_EQ(card.Start(), STATUS_SUCCESS);
  MemoryLedger started = QueryMemoryLedger();
  // Straight down the stack, past the system side's own state.
  CM_RESOURCE_LIST resources = card.model.Resources();
  EXPECT_EQ(SendPnpRequest(card.pnp.FunctionalDevice(), IRP_MN_START_DEVICE, &resources, &resources),
            STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(QueryMemoryLedger().liveAllocations, started.liveAllocations);
  EXPECT_EQ(QueryMemoryLedger().liveIoMappings, started.liveIoMappings);
  EXPECT_EQ(card.pnp.Remove(), STATUS_SUCCESS);
}

// A control request that stays inside the driver until the test lets it go,
// as a request that waits on the card would.
struct InFlight {
  KEVENT inside;
  KEVENT release;
  std::atomic<bool> hadItsBuffers{false};
};
InFlight* inFlight = nullptr;

NTSTATUS WaitingControl(DEVICE_OBJECT* device, IRP* irp) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  NTSTATUS entered = EnterRequest(ext, irp);
  if (!NT_SUCCESS(entered)) return CompleteRequest(irp, entered, 0);
  KeSetEvent(&inFlight->inside, 0, FALSE);
  KeWaitForSingleObject(&inFlight->release, nullptr);
  inFlight->hadItsBuffers = ext->Registers != nullptr && ext->EncoderBuffer != nullptr;
  if (ext->EncoderBuffer) ext->EncoderBuffer[0] = 1;  // freed memory would show under ASan
  LeaveRequest(ext, irp);
  return CompleteRequest(irp, STATUS_SUCCESS, 0);
}

bool FinishesWithin(std::atomic<bool>& flag, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!flag.load() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return flag.load();
}

enum class Transition { kStop, kRemove };

// Runs transition on a system thread while one request is in flight and a
// new open arrives: neither the transition nor the open may finish until the
// request is done, and the request keeps its buffers to the end.
void TransitionAgainstARequest(TestCard& card, DeviceHandle& handle, Transition transition) {
  InFlight f;
  inFlight = &f;
  KeInitializeEvent(&f.inside, NotificationEvent, FALSE);
  KeInitializeEvent(&f.release, NotificationEvent, FALSE);
  MemoryLedger before = QueryMemoryLedger();
  std::thread client([&] { handle.Control(kAnyControl, nullptr, 0, nullptr, 0, nullptr); });
  KeWaitForSingleObject(&f.inside, nullptr);

  std::atomic<bool> done{false};
  NTSTATUS status = STATUS_PENDING;
  std::thread system([&] {
    status = transition == Transition::kStop ? card.pnp.Stop() : card.pnp.Remove();
    done = true;
  });
  // The open comes once the transition holds new requests back.
  DEVICE_EXTENSION* ext = card.Ext();
  while (!InterlockedRead(&ext->HoldingRequests)) std::this_thread::yield();
  UserProcess later(Administrator());
  std::atomic<bool> opened{false};
  NTSTATUS openStatus = STATUS_PENDING;
  std::unique_ptr<DeviceHandle> laterHandle;
  std::string name = card.ClientName();
  std::thread opener([&] {
    openStatus = DeviceHandle::Open(later, name, &laterHandle);
    opened = true;
  });
  EXPECT_FALSE(FinishesWithin(done, 30)) << "the transition went ahead of the request";
  EXPECT_FALSE(opened.load()) << "the open went ahead of the transition";
  EXPECT_EQ(QueryMemoryLedger().liveAllocations, before.liveAllocations);
  KeSetEvent(&f.release, 0, FALSE);
  client.join();
  system.join();
  opener.join();
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_TRUE(f.hadItsBuffers.load());
  if (transition == Transition::kStop) {
    // The open was held back and ran on the stopped card: nothing to map.
    EXPECT_EQ(openStatus, STATUS_SUCCESS);
    EXPECT_EQ(later.MappingCount(), 0u);
  } else {
    EXPECT_NE(openStatus, STATUS_SUCCESS) << "a removed card is not opened";
  }
  laterHandle.reset();
  inFlight = nullptr;
}

TEST_F(PnpGate, StopAndRemovalWaitForTheRequestsInFlight) {
  driver_->Object()->MajorFunction[IRP_MJ_DEVICE_CONTROL] = WaitingControl;
  TestCard card(*driver_);
  UserProcess client(Administrator());
  std::unique_ptr<DeviceHandle> h;
  ASSERT_NO_FATAL_FAILURE(AddStartOpen(card, client, &h));
  TransitionAgainstARequest(card, *h, Transition::kStop);
  EXPECT_EQ(card.Ext()->EncoderBuffer, nullptr);
  ASSERT_EQ(card.Start(), STATUS_SUCCESS);
  TransitionAgainstARequest(card, *h, Transition::kRemove);
  h->Close();
  EXPECT_EQ(client.MappingCount(), 0u);
}

TEST_F(PnpGate, AfterTheRemovalRequestsAreRefusedAndCloseStillRuns) {
  TestCard card(*driver_);
  UserProcess client(Administrator());
  std::unique_ptr<DeviceHandle> h;
  ASSERT_NO_FATAL_FAILURE(AddStartOpen(card, client, &h));
  ASSERT_EQ(card.pnp.Remove(), STATUS_SUCCESS);
  ULONG bytes = 7;
  EXPECT_EQ(h->Control(kAnyControl, nullptr, 0, nullptr, 0, &bytes), STATUS_DELETE_PENDING);
  EXPECT_EQ(bytes, 0u);
  h->Close();
  EXPECT_EQ(client.MappingCount(), 0u) << "cleanup released the views after the removal";
}

}  // namespace
}  // namespace capdrv::testing
