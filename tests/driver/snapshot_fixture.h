// A card opened through its device handle on a virtual clock, for the
// snapshot engine: channels capturing the pictures a test feeds, their
// periodic snapshots switched on, and what the engine hands out.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "card_fixture.h"
#include "clocked_card.h"
#include "driver/chip_access.h"
#include "driver/encoder/encoder_registers.h"
#include "driver/parked_requests.h"
#include "driver/snapshot/snapshot_engine.h"
#include "h264/test_picture.h"
#include "parked_request.h"

namespace capdrv::testing {

struct SnapshotSetting {
  ULONG sizeCode = 7;
  ULONG quality = 16;
  ULONG rate = 250;  // one snapshot a tick
  ULONG fetchMode = 0;  // through the memory window
  ULONG commandBit = 0;
};

inline std::shared_ptr<cardmodel::InputPicture> AsInput(const h264test::I420& p) {
  auto in = std::make_shared<cardmodel::InputPicture>(p.width, p.height);
  std::copy(p.planes[0].begin(), p.planes[0].end(), in->data.begin());
  std::copy(p.planes[1].begin(), p.planes[1].end(), in->data.begin() + p.planes[0].size());
  std::copy(p.planes[2].begin(), p.planes[2].end(), in->data.begin() + p.planes[0].size() + p.planes[1].size());
  return in;
}

// What SET_SNAPSHOT does, under the tick lock as it takes it, with periodic
// snapshots, size, quality, command bit, rate and fetch mode flagged.
inline void SwitchSnapshotsOn(DEVICE_EXTENSION* ext, ULONG c, const SnapshotSetting& s) {
  KIRQL old;
  KeAcquireSpinLock(TickLockOf(ext), &old);
  ZORV_SNAPSHOT_CONFIG& config = ext->SnapshotConfig[c];
  config.Periodic = 1;
  if (!InterlockedRead(&ext->Snapshots.PeriodicMask)) {
    ResetJpegPorts(ext);
    InitSnapshotEngine(ext);
  }
  InterlockedOr(&ext->Snapshots.PeriodicMask, 1 << c);
  config.SizeCode = s.sizeCode;
  config.QualityScale = s.quality;
  config.CommandBit = s.commandBit;
  config.Rate = s.rate;
  ext->Snapshots.Period[c] = SnapshotPeriod(s.rate);
  InterlockedExchange(&ext->Snapshots.DueMask, InterlockedRead(&ext->Snapshots.PeriodicMask));
  config.FetchMode = s.fetchMode;
  WriteRegister(ext->Registers, 0xD0F8, s.fetchMode ? 1 : 0);
  KeReleaseSpinLock(TickLockOf(ext), old);
}

inline void SwitchSnapshotsOff(DEVICE_EXTENSION* ext, ULONG c) {
  KIRQL old;
  KeAcquireSpinLock(TickLockOf(ext), &old);
  ext->SnapshotConfig[c].Periodic = 0;
  InterlockedAnd(&ext->Snapshots.PeriodicMask, ~(1 << c));
  KeReleaseSpinLock(TickLockOf(ext), old);
}

// What CAPTURE_PICTURE stores before it parks: the channel, the size code and
// the request.
inline void RequestCapture(DEVICE_EXTENSION* ext, ULONG channel, ULONG sizeCode) {
  KIRQL old;
  KeAcquireSpinLock(TickLockOf(ext), &old);
  ext->Capture.Channel = channel;
  ext->Capture.SizeCode = sizeCode;
  ext->Capture.Request = 1;
  KeReleaseSpinLock(TickLockOf(ext), old);
}

// A request parked in its slot as its handler parks it, holding the remove
// lock as one that came through dispatch.
inline void ParkAsItsHandler(DEVICE_EXTENSION* ext, DEVICE_OBJECT* device, RawControl& r, ParkedSlot slot,
                             PDRIVER_CANCEL cancel) {
  ASSERT_EQ(IoAcquireRemoveLock(&ext->RemoveLock, r.Irp()), STATUS_SUCCESS);
  r.Irp()->CurrentLocation = r.Irp()->StackCount - 1;
  r.Irp()->Stack[r.Irp()->CurrentLocation].DeviceObject = device;
  EXPECT_EQ(ParkRequest(ext, slot, r.Irp(), cancel), STATUS_PENDING);
}

class SnapshotCard : public ClockedCard {
 protected:
  static constexpr int64_t kTickMs = 4;

  void Capture(ULONG mask) { CaptureChannels(Ext(), mask, 6); }
  // Channel c shows picture from its next frame on.
  void Feed(ULONG c, const h264test::I420& picture) { Model().FeedPicture(static_cast<int>(c), AsInput(picture)); }

  void SwitchOn(ULONG c, const SnapshotSetting& s) { SwitchSnapshotsOn(Ext(), c, s); }
  void SwitchOff(ULONG c) { SwitchSnapshotsOff(Ext(), c); }

  LONG Ready() { return InterlockedRead(&Ext()->Snapshots.ReadyMask); }
  // What WAIT_SNAPSHOT takes when channel c's ready bit is set.
  bool Take(ULONG c, ZORV_SNAPSHOT_RECORD* record, std::vector<uint8_t>* jpeg) {
    if (!(InterlockedAnd(&Ext()->Snapshots.ReadyMask, ~(1 << c)) & (1 << c))) return false;
    KIRQL old;
    KeAcquireSpinLock(TickLockOf(Ext()), &old);
    *record = Ext()->Jpeg.Record[c];
    const UCHAR* buffer = Ext()->JpegBuffer[c];
    jpeg->assign(buffer, buffer + record->Length);
    KeReleaseSpinLock(TickLockOf(Ext()), old);
    return true;
  }
  // Advances tick by tick until channel c has a snapshot ready; false after ticks.
  bool WaitReady(ULONG c, int ticks = 40) {
    for (int i = 0; i < ticks; ++i) {
      if (Ready() & (1 << c)) return true;
      clock_.AdvanceMs(kTickMs);
    }
    return (Ready() & (1 << c)) != 0;
  }
  // Channel c alone captures the moving pattern of seed, fed at w x h, from
  // some frames back; returns the fed picture.
  h264test::I420 FeedOnly(ULONG c, int seed, int w = 720, int h = 576) {
    h264test::I420 fed = h264test::MovingPattern(w, h, seed);
    Capture(1u << c);
    Feed(c, fed);
    clock_.AdvanceMs(100);
    return fed;
  }
  DEVICE_OBJECT* Device() { return card_->card.pnp.FunctionalDevice(); }
  void Park(RawControl& r, ParkedSlot slot, PDRIVER_CANCEL cancel) { ParkAsItsHandler(Ext(), Device(), r, slot, cancel); }
  // Advances tick by tick until the request has completed; false after ticks.
  bool WaitCompleted(const RawControl& r, int ticks = 40) {
    for (int i = 0; i < ticks && r.Completions() == 0; ++i) clock_.AdvanceMs(kTickMs);
    return r.Completions() != 0;
  }
  // It completed once with success and the record's bytes.
  static void ExpectDelivered(const RawControl& r, ULONG bytes) {
    EXPECT_EQ(r.Completions(), 1);
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    EXPECT_EQ(r.Bytes(), bytes);
  }
  JpegPort Port(int p) {
    KIRQL old;
    KeAcquireSpinLock(TickLockOf(Ext()), &old);
    JpegPort port = Ext()->Jpeg.Port[p];
    KeReleaseSpinLock(TickLockOf(Ext()), old);
    return port;
  }
};

}  // namespace capdrv::testing
