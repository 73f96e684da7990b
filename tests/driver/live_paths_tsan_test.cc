// The live paths on several workers at once: the card's ticks (previews,
// motion results, status events), its audio and the encoder's encode-done
// events in DPCs while request threads program the preview and, through the
// card's handle, wait for live records, motion results, status events and
// stream units and transfer pictures; every write of the page register after
// the open holds the encoder lock. Run under ThreadSanitizer.
//
// The card runs on a virtual clock that moves whenever the DPC workers and
// the card are idle, while the request threads run freely: the card writes
// an audio slot or a preview buffer again a slot or picture period after it
// handed it over, and a run slowed down by the sanitizer must not stretch a
// DPC past that period (which no real DPC takes).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "card_fixture.h"
#include "driver/control/control_codes.h"
#include "driver/live/live_paths.h"
#include "driver/motion/motion_paths.h"
#include "driver/transfer/picture_transfer.h"
#include "platform/clock/clock.h"
#include "platform/clock/virtual_clock.h"
#include "support/card_capture.h"
#include "support/wait_until.h"
#include "zorv_le.h"

namespace capdrv::testing {
namespace {

// Runs body on its own thread until stop.
template <class Body>
std::thread Loop(std::atomic<bool>& stop, std::atomic<uint64_t>& rounds, Body body) {
  return std::thread([&stop, &rounds, body]() mutable {
    for (ULONG i = 0; !stop.load(); ++i) {
      body(i);
      ++rounds;
    }
  });
}

TEST(LivePathsOnWorkers, TicksRequestsAndTransfersShareTheCardWithoutARace) {
  ASSERT_GE(DpcWorkerCount(), 2u);
  const uint64_t faults = KernelFaultCount();
  plat::VirtualClock clock{plat::VirtualClock::Options{0, true}};
  auto driver = LoadCapdrv();
  {
    OpenedCard card(*driver);
    // From the start on, whose memory probe runs before any DPC can: every
    // write of the page register holds the encoder lock (the open's microcode
    // upload too, while the tick already runs).
    ASSERT_EQ(card.card.pnp.Add(), STATUS_SUCCESS);
    ASSERT_EQ(card.card.Start(), STATUS_SUCCESS);
    DEVICE_EXTENSION* ext = card.Ext();
    std::atomic<uint64_t> unlockedPageWrites{0};
    card.Model().SetWriteObserver([&](uint32_t offset, uint32_t) {
      if (offset == 0x30 && ext->EncoderLock.owner.load() != plat::CurrentThreadKey()) ++unlockedPageWrites;
    });
    ASSERT_EQ(DeviceHandle::Open(card.client, card.card.ClientName(), &card.handle), STATUS_SUCCESS);
    card.Model().SetEncodeTiming({100'000, 0});
    zorv::test::ApplyStartDefaults(ext);
    ResetLiveRecords(ext);
    // Two small main streams, channel 0's with its audio in the ring.
    zorv::test::StreamSetting small;
    small.resolution = 1;
    ext->MainConfig[0].AudioMode = 2;
    for (ULONG c = 0; c < 2; ++c) zorv::test::EnableMainStream(ext, c, small);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> rounds[5] = {};
    std::atomic<uint64_t> streamUnits{0};
    std::vector<std::thread> threads;
    threads.push_back(Loop(stop, rounds[0], [&](ULONG i) {
      KIRQL old;
      KeAcquireSpinLock(&ext->ConfigLock, &old);
      for (ULONG c = 0; c < kChannels; ++c) {
        ext->PreviewConfig[c].Enabled = (c + i) % 3 != 0;
        ext->PreviewConfig[c].SizeCode = (c + i) % 8;
        ext->PreviewConfig[c].DeliveryMode = 1 + (c + i) % 3;  // 2 and 3: live audio too
      }
      KeReleaseSpinLock(&ext->ConfigLock, old);
      ZORV_PORT_LAYOUT layout{};
      for (int p = 0; p < kInputPorts; ++p) {
        for (int k = 0; k < kPortPositions; ++k) layout.Port[p].Word[1 + k] = static_cast<ULONG>(4 * p + k);
        layout.Port[p].Word[9] = i % 2;
      }
      ProgramPreviewLayout(&layout, ext);
    }));
    // A request that is cancelled when nothing comes for a while.
    auto waitOrCancel = [&](ULONG code, ULONG outputBytes) {
      kernel::PendingControl p = card.handle->ControlAsync(code, nullptr, 0, outputBytes);
      if (!p.Wait(200)) p.Cancel();
      p.Wait(kernel::PendingControl::kWaitForever);
      return p.Status();
    };
    threads.push_back(Loop(stop, rounds[1], [&](ULONG) { waitOrCancel(IOCTL_ZORV_WAIT_LIVE, kLiveRecordBytes); }));
    threads.push_back(Loop(stop, rounds[2], [&](ULONG i) {
      card.Model().RaiseStatusEvent(0xB40 + 4 * (i % 8), static_cast<uint8_t>(1u << (i % 8)));
      waitOrCancel(IOCTL_ZORV_WAIT_MOTION, kMotionRecordBytes);
      UCHAR status[kStatusRecordBytes];
      EXPECT_EQ(card.handle->Control(IOCTL_ZORV_GET_STATUS_EVENT, nullptr, 0, status, sizeof status, nullptr),
                STATUS_SUCCESS);
      if (i % 4 == 0) waitOrCancel(IOCTL_ZORV_WAIT_STATUS_EVENT, kStatusRecordBytes);
    }));
    threads.push_back(Loop(stop, rounds[4], [&](ULONG) {
      if (waitOrCancel(IOCTL_ZORV_WAIT_STREAM, 100) == STATUS_SUCCESS) ++streamUnits;
    }));
    void* client = card.client.AllocateUserBuffer(720 * 576 * 3 / 2);
    threads.push_back(Loop(stop, rounds[3], [&](ULONG i) {
      const ZORV_PICTURE_TRANSFER t{i % 16, i % 16, i % 2 ? 352u : 176u, i % 2 ? 288u : 144u,
                                    static_cast<ULONG>(reinterpret_cast<uintptr_t>(client))};
      UCHAR record[sizeof t];
      for (int w = 0; w < 5; ++w) zorv::StoreLE32(record + 4 * w, reinterpret_cast<const ULONG*>(&t)[w]);
      EXPECT_EQ(card.handle->Control(i % 3 ? IOCTL_ZORV_WRITE_PICTURE : IOCTL_ZORV_READ_PICTURE, record, sizeof record,
                                     nullptr, 0, nullptr),
                STATUS_SUCCESS);
    }));

    // Enough of each kind of work went through: every thread's rounds, ticks,
    // encoded units and audio slots.
    const uint64_t audioBefore = card.Model().AudioSlotsWritten(0);
    auto enough = [&] {
      for (int k = 0; k < 4; ++k) {
        if (rounds[k].load() < 3) return false;
      }
      return card.Model().Ticks() > 60 && streamUnits.load() > 20 && card.Model().AudioSlotsWritten(0) > audioBefore + 10;
    };
    // The clock moves only while the card and the DPC workers are idle, and
    // the request threads keep them busy: on a loaded machine under a
    // sanitizer the audio slots, the last of these to come, take many times
    // the usual few seconds. The bound only catches a road that stands still.
    zorv::testing::WaitUntil(enough, 90000);
    stop = true;
    for (std::thread& t : threads) t.join();
    KeFlushQueuedDpcs();
    card.Model().SetWriteObserver(nullptr);
    card.client.FreeUserBuffer(client);
    EXPECT_TRUE(enough()) << "rounds " << rounds[0] << " " << rounds[1] << " " << rounds[2] << " " << rounds[3]
                          << ", ticks " << card.Model().Ticks() << ", stream units " << streamUnits
                          << ", audio slots " << card.Model().AudioSlotsWritten(0) - audioBefore;
    EXPECT_EQ(unlockedPageWrites.load(), 0u);
    EXPECT_EQ(card.Model().ProtocolFaults(), 0u);
    EXPECT_EQ(card.Model().DmaFaults(), 0u);
  }
  driver.reset();
  EXPECT_EQ(KernelFaultCount(), faults) << LastKernelFault();
}

}  // namespace
}  // namespace capdrv::testing
