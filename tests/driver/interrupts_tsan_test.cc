// The interrupt routine and the DPCs on several workers while a request
// thread switches the line standard and resets and restores the chip's
// registers: the ports, the enable mask and the shadow are shared without a
// data race, and every event still reaches the log. Run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "card_fixture.h"
#include "driver/bringup/bring_up.h"
#include "driver/chip_access.h"
#include "driver/interrupts/interrupts.h"

namespace capdrv::testing {
namespace {

TEST(InterruptsAgainstRequests, EventsFlowWhileTheStandardChangesAndTheChipIsReset) {
  ASSERT_GE(DpcWorkerCount(), 2u);
  uint64_t faults = KernelFaultCount();
  auto driver = LoadCapdrv();
  {
    OpenedCard card(*driver, cardmodel::CardModel::Board(8));
    ASSERT_TRUE(card.Open());
    DEVICE_EXTENSION* ext = card.Ext();
    PUCHAR r = card.Registers();

    // Audio events (unmaskable) and preview-DMA events, without pause; the
    // card's own tick comes every 4 ms.
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> raised{0};
    std::thread source([&] {
      for (uint32_t i = 0; !stop.load(); ++i) {
        if (i % 2) card.Model().RaiseChannelBits(1u << (16 + i % 16));
        else card.Model().RaiseInterrupt(0x20);
        ++raised;
        std::this_thread::yield();
      }
    });

    auto loggedEvents = [ext] {
      KIRQL old;
      KeAcquireSpinLock(&ext->EventLogLock, &old);
      ULONG n = ext->Events.WriteCount;
      KeReleaseSpinLock(&ext->EventLogLock, old);
      return n;
    };
    // At least 400 ms, and on a loaded machine until enough events went through.
    const auto start = std::chrono::steady_clock::now();
    auto running = [&] {
      const auto now = std::chrono::steady_clock::now();
      if (now - start > std::chrono::seconds(30)) return false;
      return now - start < std::chrono::milliseconds(400) || loggedEvents() <= 100 || raised.load() <= 100;
    };
    for (int round = 0; running(); ++round) {
      SetStandard525(static_cast<ULONG>(round % 16), r);
      ResetChipRegisters(ext);
      RestoreGlobalRegisters(r, ext->MemoryWindow, ext->RegisterShadow,
                             static_cast<ULONG>(ext->EncoderBufferPhysical.QuadPart));
      // The enable mask back on, in step with the interrupt routine as every
      // writer of shadow word 0 must be.
      SynchronizeWithInterrupt(ext, [](DEVICE_EXTENSION* e) {
        e->RegisterShadow[0] = 0xF7;
        WriteRegister(e->Registers, 0x18004, 0xF7);
      });
      SetStandard625(0, r);
    }
    stop = true;
    source.join();
    KeFlushQueuedDpcs();
    EXPECT_GT(loggedEvents(), 100u);
    EXPECT_GT(raised.load(), 100u);
    EXPECT_EQ(card.Model().ProtocolFaults(), 0u);
  }
  driver.reset();
  EXPECT_EQ(KernelFaultCount(), faults) << LastKernelFault();
}

}  // namespace
}  // namespace capdrv::testing
