// The snapshot engine and the on-screen display against the requests that
// change them: periodic ticks take snapshots and raw pictures and the
// encode-done calls draw and upload windows on the DPC workers, while client
// threads switch snapshots and the date line on and off, rewrite a bitmap
// window, take finished snapshots, and park and cancel picture captures.
// Every request completes once, no lock or request is misused, and every
// snapshot handed out is a whole JPEG. Run under ThreadSanitizer, on the real
// clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "osd_fixture.h"
#include "snapshot_fixture.h"
#include "support/card_capture.h"

namespace capdrv::testing {
namespace {

using zorv::test::StreamSetting;

constexpr int kWanted = 12;

struct Counts {
  std::atomic<int> units{0}, snapshots{0}, pictures{0}, cancelled{0}, osdRounds{0}, snapshotRounds{0};
  bool Enough() const {
    return units >= kWanted && snapshots >= kWanted / 2 && pictures >= 2 && cancelled >= 2 && osdRounds >= kWanted &&
           snapshotRounds >= kWanted;
  }
};

// What SET_OSD leaves for a bitmap window of one block: descriptor, one
// 32-byte piece and its mark.
void StoreWindow(DEVICE_EXTENSION* ext, ULONG c, ULONG stream, UCHAR fill) {
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderLock, &old);
  OsdWindowRecord& w = ext->Osd[stream].Window[c][2];
  w.Format = 0;
  w.DescriptorAddress = 0x47F000 + 0x800 * stream + 128 * c + 24;
  w.DescriptorPage = w.DescriptorAddress >> 19;
  w.Descriptor[0] = 1u << 31 | 3u << 7 | 3u;
  w.Descriptor[1] = 90u << 24;
  w.Descriptor[2] = stream << 28;
  w.Targets[0] = {4 * 90 * 16384, (4 * 90 * 16384) >> 19};
  std::memset(w.Data, fill, 32);
  w.DataLength = 32;
  ext->Osd[stream].ChangeMask[c] |= 1u << 2;
  KeReleaseSpinLock(&ext->EncoderLock, old);
}

// What WAIT_SNAPSHOT takes for a ready channel: its record, and the JPEG's
// first two and last two bytes. The ready bit is taken in the same hold of the
// tick lock as the record: a port preparing the channel's next compression
// clears the bit and rewrites the header under that lock.
bool TakeSnapshot(DEVICE_EXTENSION* ext, ULONG c) {
  KIRQL old;
  KeAcquireSpinLock(TickLockOf(ext), &old);
  if (!(InterlockedAnd(&ext->Snapshots.ReadyMask, ~(1 << c)) & (1 << c))) {
    KeReleaseSpinLock(TickLockOf(ext), old);
    return false;
  }
  const ZORV_SNAPSHOT_RECORD record = ext->Jpeg.Record[c];
  const UCHAR* jpeg = ext->JpegBuffer[c];
  const bool whole = record.Length > 627 && record.Length <= 204800 && jpeg[0] == 0xFF && jpeg[1] == 0xD8 &&
                     jpeg[record.Length - 2] == 0xFF && jpeg[record.Length - 1] == 0xD9;
  KeReleaseSpinLock(TickLockOf(ext), old);
  EXPECT_TRUE(whole) << "channel " << c << ", " << record.Length << " bytes";
  return true;
}

TEST(SnapshotAndOsdRace, RequestsChangeBothWhileTicksAndEncodesRun) {
  Baseline baseline;
  auto driver = LoadCapdrv();
  {
    OpenedCard card(*driver);
    ASSERT_TRUE(card.Open());
    DEVICE_EXTENSION* ext = card.Ext();
    DEVICE_OBJECT* device = card.card.pnp.FunctionalDevice();
    card.Model().SetEncodeTiming({100'000, 0});
    zorv::test::ApplyStartDefaults(ext);
    StreamSetting small;
    small.resolution = 1;
    zorv::test::EnableMainStream(ext, 0, small);
    zorv::test::EnableMainStream(ext, 1, small);
    zorv::test::EnableSubStream(ext, 0, small);
    SwitchSnapshotsOn(ext, 0, {3, 16, 250, 0});

    Counts n;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      while (!stop.load()) {
        kernel::PendingControl p = card.handle->ControlAsync(IOCTL_ZORV_WAIT_STREAM, nullptr, 0, 100);
        if (!p.Wait(200)) p.Cancel();
        p.Wait(kernel::PendingControl::kWaitForever);
        if (p.Status() == STATUS_SUCCESS) n.units.fetch_add(1);
      }
    });
    std::thread osd([&] {
      for (int round = 0; !stop.load(); ++round) {
        const ULONG c = round % 2;
        const ULONG stream = c == 0 ? round / 2 % 2 : kOsdMain;
        SwitchOsdLine(ext, c, stream, static_cast<UCHAR>(round / 4 % 2));
        SetOsdLine(ext, c, stream, static_cast<USHORT>(16 * (round % 5)), 32, {1, '-', 4, ' ', 8, ':', 10, ':', 11});
        StoreWindow(ext, c, stream, static_cast<UCHAR>(round));
        n.osdRounds.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    std::thread snapshots([&] {
      for (int round = 0; !stop.load(); ++round) {
        if (round % 2) SwitchSnapshotsOff(ext, 1);
        else SwitchSnapshotsOn(ext, 1, {round % 4 ? 3u : 5u, 8u + round % 24, 125, static_cast<ULONG>(round / 2 % 2)});
        n.snapshotRounds.fetch_add(1);
        for (ULONG c : {0u, 1u}) {
          if (TakeSnapshot(ext, c)) n.snapshots.fetch_add(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    std::thread captures([&] {
      for (int round = 0; !stop.load(); ++round) {
        RawControl r(device, 0, sizeof(ZORV_PICTURE_RECORD));
        RequestCapture(ext, round % 2, 3);
        ParkAsItsHandler(ext, device, r, kSlotPicture, CancelCapturePicture);
        // Every other request is taken back before its picture can come.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(round % 2 ? 1 : 500);
        while (r.Completions() == 0 && std::chrono::steady_clock::now() < giveUp) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (r.Completions() == 0) r.Cancel();
        while (r.Completions() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(r.Completions(), 1);
        (r.Status() == STATUS_SUCCESS ? n.pictures : n.cancelled).fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    // The threads go on until each kind of work was seen a number of times,
    // or for at most 20 s.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!n.Enough() && std::chrono::steady_clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    RecordProperty("work", std::to_string(n.units) + " units, " + std::to_string(n.snapshots) + " snapshots, " +
                               std::to_string(n.pictures) + " pictures, " + std::to_string(n.cancelled) +
                               " captures cancelled");
    if (!n.Enough()) {
      // What the card looked like when the work stopped coming.
      const uint64_t ticks = card.Model().Ticks();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      fprintf(stderr, "little progress: status %x, enable %x, ticks %llu then %llu, encoder busy %d, line %d\n",
              card.Model().InterruptStatusBits(), ReadRegister(ext->Registers, 0x18004),
              static_cast<unsigned long long>(ticks), static_cast<unsigned long long>(card.Model().Ticks()),
              static_cast<int>(InterlockedRead(&ext->Scheduler.Busy)), card.Model().InterruptAsserted() ? 1 : 0);
    }
    EXPECT_GT(n.units, 0);
    EXPECT_GT(n.snapshots, 0);
    stop = true;
    for (std::thread* t : {&reader, &osd, &snapshots, &captures}) t->join();
    EXPECT_EQ(card.Model().ProtocolFaults(), 0u);
    EXPECT_EQ(card.Model().DmaFaults(), 0u);
  }
  driver.reset();
  baseline.ExpectRestored();
}

}  // namespace
}  // namespace capdrv::testing
