// Streams switched on and off, the port layout replaced and the pause
// toggled from a client's threads while the encoder runs back to back on the
// DPC workers and a reader takes every unit. Nothing starts an encode while
// one runs (the card would count it), every unit arrives, and no request or
// lock is misused. Run under ThreadSanitizer, on the real clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "card_fixture.h"
#include "driver/images/chip_images.h"
#include "driver/scheduler/scheduler.h"
#include "support/card_capture.h"

namespace capdrv::testing {
namespace {

using zorv::test::StreamSetting;

// A configuration request's store of a stream's settings, under the encoder
// lock that the scheduler reads them under.
void Store(DEVICE_EXTENSION* ext, ZORV_ENCODER_CONFIG& cfg, const StreamSetting& s, ULONG enable) {
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderLock, &old);
  zorv::test::Configure(cfg, s);
  cfg.Enable = enable;
  KeReleaseSpinLock(&ext->EncoderLock, old);
}

TEST(SchedulerRace, RequestsChangeStreamsWhileTheEncoderRunsBackToBack) {
  Baseline baseline;
  auto driver = LoadCapdrv();
  {
    OpenedCard card(*driver);
    ASSERT_TRUE(card.Open());
    DEVICE_EXTENSION* ext = card.Ext();
    card.Model().SetEncodeTiming({100'000, 0});
    zorv::test::ApplyStartDefaults(ext);
    StreamSetting small;
    small.resolution = 1;
    for (ULONG c = 0; c < 4; ++c) {
      Store(ext, ext->MainConfig[c], small, 1);
      zorv::test::EnableMainStream(ext, c, small);
    }

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> units{0};
    std::thread reader([&] {
      while (!stop.load()) {
        kernel::PendingControl p = card.handle->ControlAsync(IOCTL_ZORV_WAIT_STREAM, nullptr, 0, 100);
        if (!p.Wait(200)) p.Cancel();
        p.Wait(kernel::PendingControl::kWaitForever);
        if (p.Status() == STATUS_SUCCESS) units.fetch_add(1);
      }
    });
    std::thread requests([&] {
      const ZORV_PORT_LAYOUT layout = zorv::test::FourChannelsAPort();
      for (int round = 0; !stop.load(); ++round) {
        const ULONG on = round % 2;
        Store(ext, ext->MainConfig[5], small, on);
        ApplyMainEnable(5, ext);
        // A new layout restarts every channel's capture: now and then only.
        const bool relayout = round % 8 == 0;
        if (relayout) ReplaceEncoderPortLayout(&layout, ext);
        StartEnabledMainStream(5, ext);
        MarkStreamRestart(5, kStreamMain, ext);
        SetFrameDecimation(5, ext);
        Store(ext, ext->SubConfig[6], small, on);
        ApplySubEnable(6, ext);
        SetFrameDecimation(6, ext);
        if (relayout) ReplaceEncoderPortLayout(&layout, ext);
        MarkStreamRestart(6, kStreamSub, ext);
        const uint32_t pause[2] = {0, static_cast<uint32_t>(round % 3 == 0)};
        card.handle->Control(IOCTL_ZORV_SET_PAUSE, pause, 8, nullptr, 0, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      const uint32_t resume[2] = {0, 0};
      card.handle->Control(IOCTL_ZORV_SET_PAUSE, resume, 8, nullptr, 0, nullptr);
    });
    // The race runs for 1.5 s, and on until the streams have given more than
    // 20 units (at most 10 s): a loaded machine only slows them, a stall fails.
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    while (elapsed() < std::chrono::milliseconds(1500) ||
           (units.load() <= 20u && elapsed() < std::chrono::seconds(10))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop = true;
    requests.join();
    reader.join();
    EXPECT_GT(units.load(), 20u);
    EXPECT_EQ(card.Model().ProtocolFaults(), 0u) << "no encode started while one ran";
  }
  driver.reset();
  baseline.ExpectRestored();
}

}  // namespace
}  // namespace capdrv::testing
