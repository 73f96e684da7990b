// DPCs running on several worker threads while the client closes the card and
// the system releases its hardware: nothing of the card may run once release
// has returned, and nothing may race with the release's frees. Run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "card_fixture.h"
#include "driver/chip_access.h"
#include "driver/encoder_timer.h"
#include "driver/interrupts/interrupts.h"

namespace capdrv::testing {
namespace {

std::atomic<uint64_t> dpcRuns{0};
std::atomic<uint64_t> lateRuns{0};

// Stands in for the event work of the DPCs: registers, the encoder buffer and
// the stream ring block, under the encoder lock.
void TouchCard(KDPC*, void* deviceObject, void* eventWord, void*) {
  DEVICE_EXTENSION* ext = ExtensionOf(static_cast<DEVICE_OBJECT*>(deviceObject));
  if (!ext->Registers || !ext->EncoderBuffer || !ext->StreamRingBlock) {
    ++lateRuns;
    return;
  }
  ULONG value = ReadRegister(ext->Registers, 0x40);
  WriteRegister(ext->Registers, 0x44, value + 1);
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderLock, &old);
  ext->EncoderBuffer[reinterpret_cast<uintptr_t>(eventWord) >> 16] += 1;
  ext->StreamRingBlock[0] += 1;
  KeReleaseSpinLock(&ext->EncoderLock, old);
  ++dpcRuns;
}

bool WaitFor(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

TEST(ReleaseAgainstDpcs, DpcsOnSeveralWorkersNeverOutliveCloseAndRelease) {
  ASSERT_GE(DpcWorkerCount(), 2u);
  uint64_t faults = KernelFaultCount();
  MemoryLedger before = QueryMemoryLedger();
  auto driver = LoadCapdrv();
  {
    TestCard card(*driver);
    ASSERT_EQ(card.pnp.Add(), STATUS_SUCCESS);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      // Events left from the last round are acknowledged, so that none is
      // taken before the DPC objects get the test's routine below.
      card.model.MmioWrite(0x18000, 0xFFFFFFFFu);
      ASSERT_EQ(card.Start(), STATUS_SUCCESS);
      UserProcess client(Administrator());
      std::unique_ptr<DeviceHandle> h;
      ASSERT_EQ(DeviceHandle::Open(client, card.ClientName(), &h), STATUS_SUCCESS);
      DEVICE_EXTENSION* ext = card.Ext();
      // The opened chip ticks: its interrupts are masked, and the DPCs they
      // queued have run, before the DPC objects get the test's routine.
      SynchronizeWithInterrupt(ext, [](DEVICE_EXTENSION* e) {
        e->RegisterShadow[0] = 0;
        WriteRegister(e->Registers, 0x18004, 0);
      });
      KeFlushQueuedDpcs();
      for (KDPC& dpc : ext->Dpcs) KeInitializeDpc(&dpc, TouchCard, ext->DeviceObject);
      ArmEncoderTimer(ext);

      // The card raises audio events without pause (they need no enable, so
      // they go on after close): the interrupt routine takes one per call and
      // queues the next of the 256 DPC objects each time.
      std::atomic<bool> stop{false};
      std::thread source([&] {
        for (uint32_t i = 0; !stop.load(); ++i) {
          card.model.RaiseChannelBits(1u << (16 + i % 16));
          std::this_thread::yield();
        }
      });
      uint64_t start = dpcRuns.load();
      ASSERT_TRUE(WaitFor([&] { return dpcRuns.load() > start + 150; }));
      h->Close();  // cleanup and close: the encoder timer stops for good
      ASSERT_TRUE(WaitFor([&] { return dpcRuns.load() > start + 300; }))
          << "events keep coming after close";
      // A surprise-removed card is never started again: it goes last.
      if (round == 0) {
        EXPECT_EQ(card.pnp.Stop(), STATUS_SUCCESS);
      } else {
        EXPECT_EQ(card.pnp.SurpriseRemove(), STATUS_SUCCESS);
      }
      uint64_t afterRelease = dpcRuns.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(dpcRuns.load(), afterRelease) << "a DPC ran after release";
      stop = true;
      source.join();
    }
    EXPECT_EQ(card.pnp.Remove(), STATUS_SUCCESS);
  }
  driver.reset();
  EXPECT_EQ(lateRuns.load(), 0u);
  EXPECT_EQ(QueryMemoryLedger().liveAllocations, before.liveAllocations);
  EXPECT_EQ(QueryMemoryLedger().liveUserMappings, before.liveUserMappings);
  EXPECT_EQ(KernelFaultCount(), faults) << LastKernelFault();
}

}  // namespace
}  // namespace capdrv::testing
