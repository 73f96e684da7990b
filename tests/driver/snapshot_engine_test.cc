// Periodic JPEG snapshots and the raw picture capture on a card opened by a
// client, on virtual time: what the chip's ports give, decoded by
// libjpeg-turbo against the fed pictures, and how the engine stays bounded
// when a port, a picture or a transfer does not come.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cardmodel/card_stall.h"
#include "driver/control/control_codes.h"
#include "zorv_le.h"
#include "driver/snapshot/snapshot_registers.h"
#include "snapshot_fixture.h"
// Last: libjpeg defines TRUE and FALSE as macros.
#include "jpeg_decode.h"

namespace capdrv::testing {
namespace {

// The fed pictures' geometry: at the 625-line standard, size code 7 gives the full 720 x 576.
// Records pack width into the low 16 bits and lines into the high ones, so 720 | 576 << 16 is
// 0x024002D0.
constexpr ULONG kWidth = 720;
constexpr ULONG kLines = 576;

// Adds nothing to SnapshotCard; it only groups the periodic-snapshot tests apart from
// PictureCapture below.
class Snapshots : public SnapshotCard {};

TEST_F(Snapshots, ASnapshotDecodesAtItsClassGeometryLikeTheFedPicture) {
  const h264test::I420 fed = h264test::MovingPattern(kWidth, kLines, 5);
  Capture(1u << 3);
  Feed(3, fed);
  // The fed picture gets 100 ms of virtual time in the channel's capture before the first snapshot
  // is switched on.
  clock_.AdvanceMs(100);
  // Both fetch modes must give the same geometry, the same EOI ending and the same match to the
  // fed picture.
  for (ULONG fetchMode : {0u, 1u}) {
    // The braces hold size code, quality scale, rate and fetch mode. Rate 250 is one snapshot per
    // tick: SnapshotPeriod(250) is 1 in the last engine-start test.
    SwitchOn(3, {7, 16, 250, fetchMode});
    ASSERT_TRUE(WaitReady(3)) << "fetch mode " << fetchMode;
    ZORV_SNAPSHOT_RECORD record;
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(Take(3, &record, &jpeg));
    EXPECT_EQ(record.Size, kWidth | kLines << 16);
    EXPECT_GT(record.Length, 623u + 1000);
    EXPECT_EQ(record.Word0 | record.Word1 | record.Word5, 0u);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9) << "the chip's data ends with EOI";
    DecodedJpeg decoded = DecodeJpeg(jpeg);
    ASSERT_TRUE(decoded.ok);
    ASSERT_EQ(decoded.picture.width, static_cast<int>(kWidth));
    ASSERT_EQ(decoded.picture.height, static_cast<int>(kLines));
    // The JPEG is decoded by libjpeg-turbo and compared with the fed I420 picture, so a wrong
    // plane, a wrong fetch address or stale bytes would show as a low PSNR.
    EXPECT_GE(h264test::Psnr(decoded.picture, fed), 30.0) << "fetch mode " << fetchMode;
    SwitchOff(3);
    clock_.AdvanceMs(40);
  }
}

TEST_F(Snapshots, SizeCodesGiveTheirClassesAtEitherStandard) {
  const h264test::I420 fed = h264test::MovingPattern(kWidth, kLines, 9);
  Capture(1u << 0);
  Feed(0, fed);
  clock_.AdvanceMs(100);
  struct Case {
    ULONG sizeCode, standard, width, height;
  };
  // Each size code gives its class at either standard. At 625 lines, 7, 5 and 3 give 720 x 576,
  // 720 x 288 and 352 x 288. At 525 lines, 7 and 3 give 720 x 480 and 352 x 240; the last packs as
  // 352 | 240 << 16 = 0x00F00160.
  const Case cases[] = {{7, kStandard625, 720, 576}, {5, kStandard625, 720, 288}, {3, kStandard625, 352, 288},
                        {7, kStandard525, 720, 480}, {3, kStandard525, 352, 240}};
  for (const Case& c : cases) {
    // The standard is written straight into the extension before SwitchOn, so the class must
    // follow the standard that holds when the channel is switched on.
    Ext()->VideoInput[0].Standard = c.standard;
    SwitchOn(0, {c.sizeCode, 16, 250, 1});
    ASSERT_TRUE(WaitReady(0)) << c.sizeCode;
    ZORV_SNAPSHOT_RECORD record;
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(Take(0, &record, &jpeg));
    EXPECT_EQ(record.Size, c.width | c.height << 16) << c.sizeCode;
    DecodedJpeg decoded = DecodeJpeg(jpeg);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.picture.width, static_cast<int>(c.width));
    EXPECT_EQ(decoded.picture.height, static_cast<int>(c.height));
    SwitchOff(0);
    clock_.AdvanceMs(40);
    // Without this clear, the next case's WaitReady could return at once on a snapshot of the
    // previous size.
    InterlockedAnd(&Ext()->Snapshots.ReadyMask, 0);  // a snapshot finished since
  }
}

TEST_F(Snapshots, QualityScalesAtEitherEndStillDecode) {
  // The header and the chip both hold each quantiser to 1-255.
  const h264test::I420 fed = h264test::MovingPattern(kWidth, kLines, 2);
  Capture(1u << 1);
  Feed(1, fed);
  clock_.AdvanceMs(100);
  // Scales 0 and 1000 lie outside the 1-255 range the quantisers are held to. The test expects 0
  // and 1 to reach 40 dB and every other scale at least 20 dB.
  for (ULONG q : {0u, 1u, 68u, 1000u}) {
    SwitchOn(1, {7, q, 250, 1});
    ASSERT_TRUE(WaitReady(1)) << q;
    ZORV_SNAPSHOT_RECORD record;
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(Take(1, &record, &jpeg));
    DecodedJpeg decoded = DecodeJpeg(jpeg);
    ASSERT_TRUE(decoded.ok) << q;
    EXPECT_GE(h264test::Psnr(decoded.picture, fed), q <= 1 ? 40.0 : 20.0) << q;
    SwitchOff(1);
    clock_.AdvanceMs(40);
  }
}

// The chip's fetch mode register is one for all channels: each compression
// takes its own channel's mode.
TEST_F(Snapshots, ChannelsOfEitherFetchModeSideBySideEachGetTheirOwnPicture) {
  // Two different patterns, so that a snapshot handed to the wrong channel fails its PSNR check.
  const h264test::I420 fed[2] = {h264test::MovingPattern(kWidth, kLines, 21), h264test::MovingPattern(kWidth, kLines, 22)};
  Capture(1u << 0 | 1u << 1);
  Feed(0, fed[0]);
  Feed(1, fed[1]);
  clock_.AdvanceMs(100);
  SwitchOn(0, {7, 16, 250, 0});
  SwitchOn(1, {7, 16, 250, 1});  // leaves the register at 1
  int taken[2] = {0, 0};
  // Over 60 ticks each channel must deliver at least three snapshots, and each must match its own
  // fed picture, whichever fetch mode last set the shared register.
  for (int i = 0; i < 60; ++i) {
    clock_.AdvanceMs(kTickMs);
    for (ULONG c : {0u, 1u}) {
      ZORV_SNAPSHOT_RECORD record;
      std::vector<uint8_t> jpeg;
      if (!Take(c, &record, &jpeg)) continue;
      ++taken[c];
      DecodedJpeg decoded = DecodeJpeg(jpeg);
      ASSERT_TRUE(decoded.ok) << "channel " << c;
      EXPECT_GE(h264test::Psnr(decoded.picture, fed[c]), 30.0) << "channel " << c;
    }
  }
  EXPECT_GE(taken[0], 3);
  EXPECT_GE(taken[1], 3);

  // A channel's mode changed between its compression and its fetch: the
  // fetch looks where that compression put the data.
  SwitchOff(1);
  bool changed = false;
  // This waits for a tick at which a port is fetching channel 0, which was compressed in mode 0.
  // ReadyMask is cleared first, so the Take below can only return the snapshot of that fetch.
  for (int i = 0; i < 40 && !changed; ++i) {
    clock_.AdvanceMs(kTickMs);
    for (int p = 0; p < 2 && !changed; ++p) {
      if (Port(p).Channel != 0 || Port(p).State != kPortFetch) continue;
      InterlockedAnd(&Ext()->Snapshots.ReadyMask, 0);
      KIRQL old;
      // The mode is changed under the tick lock, so the engine sees the change between ticks and
      // never halfway through one.
      KeAcquireSpinLock(TickLockOf(Ext()), &old);
      Ext()->SnapshotConfig[0].FetchMode = 1;
      KeReleaseSpinLock(TickLockOf(Ext()), old);
      changed = true;
    }
  }
  ASSERT_TRUE(changed);
  clock_.AdvanceMs(kTickMs);
  ZORV_SNAPSHOT_RECORD record;
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(Take(0, &record, &jpeg));
  DecodedJpeg decoded = DecodeJpeg(jpeg);
  ASSERT_TRUE(decoded.ok);
  EXPECT_GE(h264test::Psnr(decoded.picture, fed[0]), 30.0);
}

TEST_F(Snapshots, TwoDueChannelsAreTakenByBothPortsInOneTick) {
  // No picture is fed here; the test only checks which port takes which channel, then that both
  // channels become ready.
  Capture(1u << 3 | 1u << 6);
  clock_.AdvanceMs(100);
  SwitchOn(3, {7, 16, 250, 1});
  SwitchOn(6, {7, 16, 250, 1});
  clock_.AdvanceMs(kTickMs);
  EXPECT_EQ(Port(0).Channel, 3u) << "the first after position 0";
  EXPECT_EQ(Port(1).Channel, 6u) << "the next, in the same tick";
  EXPECT_NE(Port(0).State, static_cast<ULONG>(kPortIdle));
  EXPECT_NE(Port(1).State, static_cast<ULONG>(kPortIdle));
  ASSERT_TRUE(WaitReady(3));
  ASSERT_TRUE(WaitReady(6));
}

TEST_F(Snapshots, AFailingChannelLeavesTheOthersServed) {
  const h264test::I420 fed = h264test::MovingPattern(kWidth, kLines, 4);
  // The four switched-on channels can fail in different ways: 2 has no command for its size, 6 has
  // no start bit, 7 has no picture and 5 is healthy. Channel 5 at rate 50 is due every 250 / 50 =
  // 5 ticks.
  Capture(1u << 2 | 1u << 5);  // channel 7 does not capture: it never has a picture
  Feed(5, fed);
  clock_.AdvanceMs(100);
  SwitchOn(2, {4, 16, 250, 1});   // no command for size code 4
  SwitchOn(6, {7, 16, 250, 1, 40});  // start bit 40: a command without a start bit
  SwitchOn(7, {7, 16, 250, 1});
  SwitchOn(5, {7, 16, 50, 1});  // every 5 ticks
  int served = 0;
  for (int i = 0; i < 250; ++i) {
    clock_.AdvanceMs(kTickMs);
    ZORV_SNAPSHOT_RECORD record;
    std::vector<uint8_t> jpeg;
    if (Take(5, &record, &jpeg)) {
      ++served;
      EXPECT_TRUE(DecodeJpeg(jpeg).ok);
    }
  }
  EXPECT_GE(served, 10) << "one second: channel 5 keeps its turns";
  // None of the failing channels may be left marked ready with a snapshot it never got.
  EXPECT_EQ(Ready() & (1 << 2 | 1 << 6 | 1 << 7), 0);
}

TEST_F(Snapshots, StalledPortsGoBackToIdleAndServeAgainLater) {
  Capture(1u << 4);
  clock_.AdvanceMs(100);
  // With the JPEG stall set, no compression ever finishes, so each port that takes channel 4 can
  // only leave busy through the bound on its busy ticks.
  Model().SetJpegStall(true);
  // Rate 25 makes channel 4 due every 10 ticks, so ports keep taking it during the stall.
  SwitchOn(4, {7, 16, 25, 1});
  // Each port that left idle came back within its bound.
  int busy[2] = {0, 0};
  int longest = 0;
  for (int i = 0; i < 4 * static_cast<int>(kStuckTicks); ++i) {
    clock_.AdvanceMs(kTickMs);
    for (int p = 0; p < 2; ++p) {
      // busy[p] counts a port's consecutive non-idle ticks and restarts at 0 on each idle tick.
      // longest must be above 0 (a port did leave idle) and at most kStuckTicks.
      busy[p] = Port(p).State == kPortIdle ? 0 : busy[p] + 1;
      longest = std::max(longest, busy[p]);
    }
  }
  EXPECT_EQ(Ready() & (1 << 4), 0);
  EXPECT_GT(longest, 0);
  EXPECT_LE(longest, static_cast<int>(kStuckTicks));
  Model().SetJpegStall(false);
  // Once the stall ends, a whole snapshot must come within three bounds' worth of ticks.
  EXPECT_TRUE(WaitReady(4, 3 * kStuckTicks));
}

// The bound on a port's busy ticks ends it between the start of its
// compression and its fetch: the chip buffer it leaves holds that picture, and
// the port's next channel, which has none, must not be handed it.
TEST_F(Snapshots, APortGivenUpBeforeItsFetchLeavesNoPictureForTheNextChannel) {
  FeedOnly(3, 14);  // channel 4 has no picture
  SwitchOn(3, {7, 16, 250, 0});
  int ticks = 0;
  while (Port(0).State != kPortFetch && ticks++ < 40) clock_.AdvanceMs(kTickMs);
  ASSERT_EQ(Port(0).State, kPortFetch);
  {
    KIRQL old;
    KeAcquireSpinLock(TickLockOf(Ext()), &old);
    // One tick short of the bound, so the next tick gives the port up while it is still in fetch
    // and its chip buffer still holds channel 3's picture.
    Ext()->Jpeg.Port[0].TicksBusy = kStuckTicks - 1;
    KeReleaseSpinLock(TickLockOf(Ext()), old);
  }
  clock_.AdvanceMs(kTickMs);
  ASSERT_EQ(Port(0).State, kPortIdle) << "given up before its fetch";
  // Port 0 takes channel 4 next (channel 3 stays on, so that the engine is
  // not started afresh, but is not due).
  SwitchOn(4, {7, 16, 250, 0});
  // Channel 3's due bit and every ready bit are dropped, so port 0's next channel is 4. Any ready
  // bit seen afterwards can only come from channel 4's own turn.
  InterlockedAnd(&Ext()->Snapshots.DueMask, ~(1 << 3));
  InterlockedAnd(&Ext()->Snapshots.ReadyMask, 0);
  clock_.AdvanceMs(kTickMs);
  ASSERT_EQ(Port(0).Channel, 4u);
  // Channel 4 never had a picture, so a ready snapshot here could only be the one port 0 left
  // behind.
  EXPECT_FALSE(WaitReady(4, 3 * kStuckTicks)) << "channel 4 was handed channel 3's picture";
}

TEST_F(Snapshots, ATransferThatTimesOutHandsNothingOutAndTheNextSnapshotIsWhole) {
  const h264test::I420 fed = h264test::MovingPattern(kWidth, kLines, 7);
  Capture(1u << 7);
  Feed(7, fed);
  clock_.AdvanceMs(100);
  Model().SetStall(cardmodel::Stall::kTransferBlock, true);
  SwitchOn(7, {7, 16, 250, 0});
  // 30 ticks with every block transfer stalled: the transfer times out and leaves no ready bit.
  // Jpeg.Sequence stays 0, so no snapshot was counted either.
  clock_.AdvanceMs(kTickMs * 30);
  EXPECT_EQ(Ready() & (1 << 7), 0) << "no snapshot with stale bytes in it";
  EXPECT_EQ(Ext()->Jpeg.Sequence, 0u);
  Model().SetStall(cardmodel::Stall::kTransferBlock, false);
  // A marker value is put into the page register, so that after a whole snapshot the test can
  // check that each block's fetch restored it.
  WriteRegister(Ext()->Registers, kRegPage, 0x55);
  ASSERT_TRUE(WaitReady(7));
  ZORV_SNAPSHOT_RECORD record;
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(Take(7, &record, &jpeg));
  DecodedJpeg decoded = DecodeJpeg(jpeg);
  ASSERT_TRUE(decoded.ok);
  EXPECT_GE(h264test::Psnr(decoded.picture, fed), 30.0);
  EXPECT_EQ(ReadRegister(Ext()->Registers, kRegPage), 0x55u) << "each block's fetch gave the page register back";
}

TEST_F(Snapshots, ANewSnapshotTakesTheReadyBitBeforeItRewritesTheBuffer) {
  Capture(1u << 1);
  clock_.AdvanceMs(100);
  SwitchOn(1, {7, 16, 250, 1});
  // The ready snapshot is left untaken, so channel 1's next turn runs over a buffer that still
  // holds a delivered snapshot.
  ASSERT_TRUE(WaitReady(1));
  // Not taken: the next turn of channel 1 rewrites its buffer and its record.
  bool sawFetch = false;
  for (int i = 0; i < 20 && !sawFetch; ++i) {
    clock_.AdvanceMs(kTickMs);
    for (int p = 0; p < 2; ++p) {
      const JpegPort port = Port(p);
      if (port.Channel == 1 && port.State == kPortFetch) {
        sawFetch = true;
        // Checked at the fetch itself: by then the ready bit must already be gone, or a reader
        // could take a record whose buffer is being rewritten.
        EXPECT_EQ(Ready() & (1 << 1), 0) << "the header is rewritten: the old snapshot is gone";
      }
    }
  }
  EXPECT_TRUE(sawFetch);
  EXPECT_TRUE(WaitReady(1));
}

TEST_F(Snapshots, TheEngineStartKeepsEachChannelsPeriodFromItsRate) {
  DEVICE_EXTENSION* ext = Ext();
  // Period is 250 / rate ticks, a rate of 0 counting as 1. So rate 5 gives 50, rate 0 gives 250
  // and rate 300 gives 0, due on every tick. 0xFFFFFFFF likewise gives 0.
  ext->SnapshotConfig[2].Rate = 5;
  ext->SnapshotConfig[3].Rate = 300;
  ext->SnapshotConfig[4].Rate = 0;
  KIRQL old;
  KeAcquireSpinLock(TickLockOf(ext), &old);
  // The engine start is called under the tick lock, the lock the tests take when they touch the
  // engine's state.
  InitSnapshotEngine(ext);
  KeReleaseSpinLock(TickLockOf(ext), old);
  EXPECT_EQ(ext->Snapshots.Period[2], 50u);
  EXPECT_EQ(ext->Snapshots.Period[3], 0u) << "due on every tick";
  EXPECT_EQ(ext->Snapshots.Period[4], 250u) << "rate 0 counts as 1";
  EXPECT_EQ(SnapshotPeriod(250), 1u);
  EXPECT_EQ(SnapshotPeriod(0xFFFFFFFF), 0u);
}

TEST_F(Snapshots, AWaitingRequestGetsTheSnapshotItselfAndNoReadyBitIsLeft) {
  const h264test::I420 fed = FeedOnly(3, 3);
  RawControl wait(Device(), 0, sizeof(ZORV_SNAPSHOT_RECORD));
  // A pending request with room for one record is parked in the snapshot slot, so the snapshot
  // should complete it instead of setting a ready bit.
  Park(wait, kSlotSnapshot, CancelWaitSnapshot);
  SwitchOn(3, {7, 16, 250, 0});
  ASSERT_TRUE(WaitCompleted(wait));
  ExpectDelivered(wait, sizeof(ZORV_SNAPSHOT_RECORD));
  EXPECT_EQ(Ready() & (1 << 3), 0) << "handed out: nothing marked ready";
  const uint8_t* record = wait.Buffer().data();
  // Record words, little-endian: +8 packed size, +12 sequence, +24 JPEG length, +28 the low 32
  // bits of the channel's buffer address as the client sees it.
  EXPECT_EQ(zorv::LoadLE32(record + 8), kWidth | kLines << 16);
  EXPECT_EQ(zorv::LoadLE32(record + 12), 1u) << "the first snapshot since the engine start";
  EXPECT_EQ(zorv::LoadLE32(record + 28), static_cast<ULONG>(reinterpret_cast<uintptr_t>(Ext()->JpegBufferUser[3])));
  SwitchOff(3);
  // The record's length covers the JPEG in the channel's buffer, whole.
  const ULONG length = zorv::LoadLE32(record + 24);
  std::vector<uint8_t> jpeg(Ext()->JpegBuffer[3], Ext()->JpegBuffer[3] + length);
  DecodedJpeg decoded = DecodeJpeg(jpeg);
  ASSERT_TRUE(decoded.ok);
  EXPECT_GE(h264test::Psnr(decoded.picture, fed), 30.0);
}

class PictureCapture : public SnapshotCard {
 protected:
  // Calls RequestCapture directly, without a control request. Done reads Capture.Milliseconds
  // under the tick lock, and the tests treat a nonzero value as a finished capture.
  void Request(ULONG channel, ULONG sizeCode) { RequestCapture(Ext(), channel, sizeCode); }
  ULONG Done() {
    KIRQL old;
    KeAcquireSpinLock(TickLockOf(Ext()), &old);
    const ULONG at = Ext()->Capture.Milliseconds;
    KeReleaseSpinLock(TickLockOf(Ext()), old);
    return at;
  }
};

TEST_F(PictureCapture, TheRawPictureIsTheFedOneAndPortOneKeepsSnapshotting) {
  const h264test::I420 fed = h264test::MovingPattern(kWidth, kLines, 11);
  Capture(1u << 6 | 1u << 5);
  Feed(6, fed);
  clock_.AdvanceMs(100);
  SwitchOn(5, {7, 16, 250, 1});
  // Channel 6's raw capture at size code 7, while channel 5 has periodic snapshots on.
  Request(6, 7);
  bool done = false;
  for (int i = 0; i < 40 && !done; ++i) {
    clock_.AdvanceMs(kTickMs);
    done = Done() != 0;
  }
  ASSERT_TRUE(done);
  const ZORV_PICTURE_RECORD& capture = Ext()->Capture;
  EXPECT_EQ(capture.Size, kWidth | kLines << 16);
  // LumaBytes is 720 x 576 = 414720, the Y plane alone. Only that many bytes are compared with the
  // fed plane.
  EXPECT_EQ(capture.LumaBytes, kWidth * kLines);
  EXPECT_EQ(capture.UserAddress, static_cast<ULONG>(reinterpret_cast<uintptr_t>(Ext()->SnapshotBufferUser)));
  EXPECT_EQ(std::memcmp(Ext()->SnapshotBuffer, fed.planes[0].data(), kWidth * kLines), 0) << "the Y plane as fed";
  EXPECT_EQ(Model().InterruptStatusBits() & 0x200, 0u) << "the transfer's done bit, taken by the engine";
  // While the capture stays requested port 0 serves no snapshot; port 1 does.
  for (int i = 0; i < 20; ++i) {
    clock_.AdvanceMs(kTickMs);
    // As long as the capture stays requested, port 0 must not be busy with channel 5. Channel 5
    // must still become ready, which leaves port 1 to serve it.
    EXPECT_NE(Port(0).Channel == 5 && Port(0).State != kPortIdle, true);
  }
  EXPECT_TRUE(WaitReady(5));
}

// The card's ports as the engine finds them, driven here by hand on port 1
// while no periodic snapshot runs.
TEST_F(Snapshots, APortFillsTheSameBufferUntilItsDataIsTaken) {
  PUCHAR r = Ext()->Registers;
  Capture(1u << 3);
  clock_.AdvanceMs(100);
  // Here the test plays the engine itself on port 1's registers, so that it can see how the card
  // fills and frees its buffers.
  const ULONG command = SnapshotCommand(7, 3, 0);
  WriteRegister(r, 0xC804, command);
  // The command stays in the register until the next tick. Its lowest bit then clears when the
  // port takes it.
  EXPECT_EQ(ReadRegister(r, 0xC804), command) << "taken at the next tick";
  clock_.AdvanceMs(kTickMs);
  EXPECT_EQ(ReadRegister(r, 0xC804), command & ~1u);
  EXPECT_EQ(ReadRegister(r, 0xD008) & 0xFF, 1u) << "buffer 0, class 0";
  WriteRegister(r, 0xC804, command);
  clock_.AdvanceMs(kTickMs);
  EXPECT_EQ(ReadRegister(r, 0xD008) & 0xFF, 1u) << "buffer 0 again: it was not taken";
  // 2 * 4 + 1 = 9 is written. Buffer k = 4 then shows as bit 4 of 0xD010, and its length is read
  // from 0xD040 + 4 * 4 = 0xD050.
  WriteRegister(r, 0xD00C, 2 * 4 + 1);  // buffer k = 4 x 1 + 0
  EXPECT_EQ(ReadRegister(r, 0xD010), 1u << 4);
  const ULONG length = ReadRegister(r, 0xD040 + 4 * 4);
  ASSERT_GT(length, 2u);
  UCHAR end[2];
  // The last two bytes of buffer 4's JPEG in chip memory, at length - 2 from its start, must be
  // the EOI marker.
  Model().ReadChipMemory(0x29ull * 0x80000 + 0x22000 + length - 2, end, 2);
  EXPECT_EQ(end[0], 0xFF);
  EXPECT_EQ(end[1], 0xD9);
  // Writing the bit back clears it, which frees the buffer: the status then reads empty, and the
  // next command fills the next buffer rather than buffer 0 again.
  WriteRegister(r, 0xD010, 1u << 4);
  EXPECT_EQ(ReadRegister(r, 0xD010), 0u);
  EXPECT_EQ(ReadRegister(r, 0xD008) & 0xF, 0u) << "taken: empty";
  WriteRegister(r, 0xC804, command);
  clock_.AdvanceMs(kTickMs);
  EXPECT_EQ(ReadRegister(r, 0xD008) & 0xF, 2u) << "the next buffer";
  // A 1 written to 0xD0FC clears the whole status register.
  WriteRegister(r, 0xD0FC, 1);
  EXPECT_EQ(ReadRegister(r, 0xD008), 0u) << "reset";
}

TEST_F(PictureCapture, AWaitingRequestGetsThePictureAndEndsTheCapture) {
  FeedOnly(2, 12);
  RawControl capture(Device(), 0, sizeof(ZORV_PICTURE_RECORD));
  Park(capture, kSlotPicture, CancelCapturePicture);
  Request(2, 5);
  ASSERT_TRUE(WaitCompleted(capture));
  ExpectDelivered(capture, sizeof(ZORV_PICTURE_RECORD));
  const uint8_t* record = capture.Buffer().data();
  // Picture record words: +16 channel, +28 packed size, +44 luma bytes. Size code 5 at 625 lines
  // gives 720 x 288, so 207360 luma bytes.
  EXPECT_EQ(zorv::LoadLE32(record + 28), kWidth | 288u << 16) << "size code 5: 720 x 288";
  EXPECT_EQ(zorv::LoadLE32(record + 44), kWidth * 288);
  EXPECT_EQ(zorv::LoadLE32(record + 16), 2u);
  // Delivering through the parked request also withdraws the capture request, so no further
  // capture runs for it.
  EXPECT_EQ(Ext()->Capture.Request, 0u) << "delivered: no longer wanted";
}

// The JPEG DMA areas of port 0 lie inside the picture's part of the snapshot
// buffer: while a delivered picture is the client's (until it asks for the
// next), port 0's snapshots of DMA channels come through the window instead.
TEST_F(PictureCapture, ADeliveredPictureStaysAsDeliveredWhileDmaSnapshotsGoOn) {
  const h264test::I420 fed[2] = {h264test::MovingPattern(kWidth, kLines, 31), h264test::MovingPattern(kWidth, kLines, 32)};
  Capture(1u << 2 | 1u << 5 | 1u << 9);
  Feed(2, fed[0]);
  Feed(5, fed[1]);
  Feed(9, fed[1]);
  clock_.AdvanceMs(100);
  RawControl capture(Device(), 0, sizeof(ZORV_PICTURE_RECORD));
  Park(capture, kSlotPicture, CancelCapturePicture);
  Request(2, 7);
  ASSERT_TRUE(WaitCompleted(capture));
  ExpectDelivered(capture, sizeof(ZORV_PICTURE_RECORD));
  // 720 x 576 x 3 / 2 = 622080 bytes, the whole I420 picture: Y plus two quarter-size chroma
  // planes.
  const size_t pictureBytes = kWidth * kLines * 3 / 2;
  const std::vector<uint8_t> delivered(Ext()->SnapshotBuffer, Ext()->SnapshotBuffer + pictureBytes);

  // Fetch mode 1 (DMA) on both channels. Port 0's DMA areas overlap the picture just copied, so
  // these snapshots are what could write over it.
  SwitchOn(5, {7, 16, 250, 1});
  SwitchOn(9, {7, 16, 250, 1});
  int taken = 0;
  for (int i = 0; i < 100; ++i) {
    clock_.AdvanceMs(kTickMs);
    for (ULONG c : {5u, 9u}) {
      ZORV_SNAPSHOT_RECORD record;
      std::vector<uint8_t> jpeg;
      if (!Take(c, &record, &jpeg)) continue;
      ++taken;
      DecodedJpeg decoded = DecodeJpeg(jpeg);
      ASSERT_TRUE(decoded.ok) << "channel " << c;
      EXPECT_GE(h264test::Psnr(decoded.picture, fed[1]), 30.0) << "channel " << c;
    }
  }
  EXPECT_GE(taken, 5) << "the snapshots go on";
  const std::vector<uint8_t> now(Ext()->SnapshotBuffer, Ext()->SnapshotBuffer + pictureBytes);
  EXPECT_TRUE(now == delivered) << "the delivered picture was written over";
}

TEST_F(PictureCapture, ACancelledCaptureGivesPortZeroBackToTheSnapshots) {
  Capture(1u << 1 | 1u << 4);
  clock_.AdvanceMs(100);
  RawControl capture(Device(), 0, sizeof(ZORV_PICTURE_RECORD));
  Park(capture, kSlotPicture, CancelCapturePicture);
  // With the JPEG stall the port never takes the capture's command, so the capture is still
  // waiting when it is cancelled.
  Model().SetJpegStall(true);  // the port takes no command: the capture waits
  Request(4, 7);
  SwitchOn(1, {7, 16, 250, 1});
  clock_.AdvanceMs(kTickMs * 10);
  EXPECT_EQ(capture.Completions(), 0);
  capture.Cancel();
  // Cancelling completes the parked request exactly once, with STATUS_CANCELLED, and withdraws the
  // capture request.
  EXPECT_EQ(capture.Completions(), 1);
  EXPECT_EQ(capture.Status(), STATUS_CANCELLED);
  EXPECT_EQ(Ext()->Capture.Request, 0u);
  Model().SetJpegStall(false);
  // Port 0 serves channel 1 again within the ports' bound.
  bool portZero = false;
  // Once the stall ends, port 0 must take channel 1 again within three bounds' worth of ticks.
  for (int i = 0; i < 3 * static_cast<int>(kStuckTicks) && !portZero; ++i) {
    clock_.AdvanceMs(kTickMs);
    portZero = Port(0).Channel == 1 && Port(0).State != kPortIdle;
  }
  EXPECT_TRUE(portZero);
  EXPECT_TRUE(WaitReady(1));
}

TEST_F(PictureCapture, ACaptureWithoutACommandForItsSizeFailsItsRequest) {
  Capture(1u << 4);
  clock_.AdvanceMs(100);
  RawControl capture(Device(), 0, sizeof(ZORV_PICTURE_RECORD));
  Park(capture, kSlotPicture, CancelCapturePicture);
  // Size code 4 has no command, so the capture fails its parked request with
  // STATUS_INVALID_PARAMETER instead of leaving it waiting.
  Request(4, 4);
  ASSERT_TRUE(WaitCompleted(capture));
  EXPECT_EQ(capture.Status(), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Ext()->Capture.Request, 0u);
}

// A client's own road: START, SET_SNAPSHOT, WAIT_SNAPSHOT and CAPTURE_PICTURE
// through its handle, the JPEG and the picture read where the records say.
TEST_F(Snapshots, AClientSetsSnapshotsWaitsForOneAndCapturesAPictureThroughItsHandle) {
  kernel::DeviceHandle& handle = *card_->handle;
  ULONG bytes = 0;
  ASSERT_EQ(handle.Control(IOCTL_ZORV_START, nullptr, 0, nullptr, 0, &bytes), STATUS_SUCCESS);
  const h264test::I420 fed = FeedOnly(2, 31);
  // Periodic on, size code 7, quality 16, start bit 0, rate 250, by DMA.
  const ULONG config[13] = {2, 1u << 0 | 1u << 1 | 1u << 3 | 1u << 5 | 1u << 8 | 1u << 13, 1, 7, 16, 0, 0, 250,
                            0, 0, 0, 0, 1};
  uint8_t in[sizeof config];
  // Each word is stored little-endian, whatever the host's byte order, as the driver reads the
  // input buffer.
  for (int i = 0; i < 13; ++i) zorv::StoreLE32(in + 4 * i, config[i]);
  uint8_t out[sizeof config];
  ASSERT_EQ(handle.Control(IOCTL_ZORV_SET_SNAPSHOT, in, sizeof in, out, sizeof out, &bytes), STATUS_SUCCESS);

  // 36 bytes of output, which is the record WAIT_SNAPSHOT fills. The request must complete within
  // 40 ticks.
  kernel::PendingControl wait = handle.ControlAsync(IOCTL_ZORV_WAIT_SNAPSHOT, nullptr, 0, 36);
  for (int i = 0; i < 40 && !wait.Completed(); ++i) clock_.AdvanceMs(kTickMs);
  ASSERT_TRUE(wait.Completed());
  ASSERT_EQ(wait.Status(), STATUS_SUCCESS);
  ASSERT_EQ(wait.BytesReturned(), 36u);
  const uint8_t* record = wait.Output().data();
  EXPECT_EQ(zorv::LoadLE32(record + 8), kWidth | kLines << 16);
  // Word +28 is a 32-bit client address of the channel's JPEG buffer. It is widened back into a
  // pointer here.
  const auto* user = reinterpret_cast<const uint8_t*>(uintptr_t{zorv::LoadLE32(record + 28)});
  ASSERT_NE(user, nullptr);
  {
    // Switched off before the JPEG is read, so that no newer one overwrites it.
    const ULONG off[13] = {2, 1, 0};
    for (int i = 0; i < 13; ++i) zorv::StoreLE32(in + 4 * i, off[i]);
    ASSERT_EQ(handle.Control(IOCTL_ZORV_SET_SNAPSHOT, in, sizeof in, out, sizeof out, &bytes), STATUS_SUCCESS);
    clock_.AdvanceMs(kTickMs * 20);
    const std::vector<uint8_t> jpeg(user, user + zorv::LoadLE32(record + 24));
    DecodedJpeg decoded = DecodeJpeg(jpeg);
    ASSERT_TRUE(decoded.ok);
    EXPECT_GE(h264test::Psnr(decoded.picture, fed), 30.0);
  }

  const ULONG request[4] = {2, 3, 1, 7};  // channel 2, request and size code given
  uint8_t capture[16];
  for (int i = 0; i < 4; ++i) zorv::StoreLE32(capture + 4 * i, request[i]);
  // 56 bytes of output for the picture record. Word +48 gives the client address of the Y plane,
  // and +44 its byte count.
  kernel::PendingControl picture = handle.ControlAsync(IOCTL_ZORV_CAPTURE_PICTURE, capture, sizeof capture, 56);
  for (int i = 0; i < 40 && !picture.Completed(); ++i) clock_.AdvanceMs(kTickMs);
  ASSERT_TRUE(picture.Completed());
  ASSERT_EQ(picture.Status(), STATUS_SUCCESS);
  ASSERT_EQ(picture.BytesReturned(), 56u);
  const uint8_t* p = picture.Output().data();
  EXPECT_EQ(zorv::LoadLE32(p + 28), kWidth | kLines << 16);
  EXPECT_EQ(zorv::LoadLE32(p + 44), kWidth * kLines);
  const auto* luma = reinterpret_cast<const uint8_t*>(uintptr_t{zorv::LoadLE32(p + 48)});
  ASSERT_NE(luma, nullptr);
  EXPECT_EQ(std::memcmp(luma, fed.planes[0].data(), kWidth * kLines), 0) << "the Y plane as fed";
}

}  // namespace
}  // namespace capdrv::testing
