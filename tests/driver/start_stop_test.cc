// START's defaults and what it leaves alone, twice in a row; what it resets
// on the card; STOP.
#include <gtest/gtest.h>

#include "control_fixture.h"
#include "driver/chip_access.h"

namespace capdrv::testing {
namespace {

using StartStop = ControlTest;

// Checks all 16 channels against the values START stores. The sub stream's Bitrate and Option16
// are compared with the main stream's words, not with constants, because START copies them over
// from the main stream.
void ExpectDefaults(const DEVICE_EXTENSION* e) {
  for (int c = 0; c < 16; ++c) {
    // Tags each failure with its channel number, so a wrong default names the channel where it
    // went wrong.
    SCOPED_TRACE(c);
    const ZORV_ENCODER_CONFIG& m = e->MainConfig[c];
    EXPECT_EQ(m.Resolution, 6u);
    EXPECT_EQ(m.RateControlMode, 0u);
    EXPECT_EQ(m.Bitrate, 2000000u);
    EXPECT_EQ(m.QpI, 28u);
    EXPECT_EQ(m.QpP, 28u);
    EXPECT_EQ(m.QpThird, 28u);
    EXPECT_EQ(m.GopLength, 25u);
    EXPECT_EQ(m.HeaderInterval, 15000u);
    EXPECT_EQ(m.FrameRate, 25u);
    EXPECT_EQ(m.AudioMode, 1u);
    EXPECT_EQ(m.Option14, 3u);
    EXPECT_EQ(m.Option15, 3u);
    const ZORV_ENCODER_CONFIG& s = e->SubConfig[c];
    EXPECT_EQ(s.Resolution, 3u);
    EXPECT_EQ(s.RateControlMode, 0u);
    EXPECT_EQ(s.Bitrate, m.Bitrate) << "a copy of the main stream's";
    EXPECT_EQ(s.Option16, m.Option16);
    EXPECT_EQ(e->PreviewConfig[c].SizeCode, 6u);
    EXPECT_EQ(e->PreviewConfig[c].DeliveryMode, 1u);
    EXPECT_EQ(e->PreviewConfig[c].FrameRate, 25u);
    const ZORV_VIDEO_INPUT_CONFIG& v = e->VideoInput[c];
    EXPECT_EQ(v.Standard, 2u);
    // Every one of the four adjustment words must read 128 after START.
    for (ULONG a : v.Adjustment) EXPECT_EQ(a, 128u);
    EXPECT_EQ(v.Kept7, 128u);
    EXPECT_EQ(v.SampleRate, 8000u);
    EXPECT_EQ(e->Stats[c].Word[9], 1u) << "audio enable";
    EXPECT_EQ(e->Stats[c].Word[6], 0u);
  }
}

// Channel 4 gets words START must keep (Option16, the enable words, Word9, LostCount) and words it
// must overwrite. QpI of 40 goes back to 28 and Stats Word[6] of 99 goes back to 0; ExpectDefaults
// catches both.
TEST_F(StartStop, StartTwiceGivesTheSameDefaultsAndKeepsWhatItDoesNotName) {
  DEVICE_EXTENSION* e = Ext();
  e->MainConfig[4].Option16 = 0x0101;
  e->MainConfig[4].Enable = 1;
  e->MainConfig[4].QpI = 40;
  e->VideoInput[4].Word9 = 77;
  e->PreviewConfig[4].Enabled = 1;
  e->MvConfig[4].Enable = 1;
  e->Stats[4].Word[6] = 99;
  e->Events.LostCount = 3;
  ASSERT_EQ(Send(IOCTL_ZORV_START, {}, 0).status, STATUS_SUCCESS);
  ExpectDefaults(e);
  // Keeps a snapshot of the stored state after the first START, so the second START can be
  // compared with it byte for byte.
  const Bytes once = StoredState(e);
  EXPECT_EQ(e->MainConfig[4].Option16, 0x0101u);
  EXPECT_EQ(e->MainConfig[4].Enable, 1u) << "the enable words stay";
  // SubConfig[4].Enable was never set here, so reading 1 shows that START copies the main stream's
  // words, Enable among them, into the sub stream.
  EXPECT_EQ(e->SubConfig[4].Enable, 1u) << "copied with the main stream's words";
  EXPECT_EQ(e->VideoInput[4].Word9, 77u);
  EXPECT_EQ(e->PreviewConfig[4].Enabled, 1u);
  EXPECT_EQ(e->MvConfig[4].Enable, 1u);
  EXPECT_EQ(e->Events.LostCount, 3u);

  // START ignores its input: 12 bytes of 0xFF with an output length of 4 still succeed, return 0
  // bytes and leave exactly the first START's state.
  Reply r = Send(IOCTL_ZORV_START, Bytes(12, 0xFF), 4);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_EQ(StoredState(e), once) << "the same the second time";
  EXPECT_EQ(InterlockedRead(&e->Started), 1);
}

TEST_F(StartStop, StartStopsEveryStreamAndResetsTheCountsRingsAndBuffers) {
  DEVICE_EXTENSION* e = Ext();
  Send(IOCTL_ZORV_SET_MAIN_ENCODER, Record(452, {2, 1, 1}));
  Send(IOCTL_ZORV_SET_SUB_ENCODER, Record(452, {3, 1, 1}));
  // Confirms the sub stream really runs first, so the zero checked after START shows that START
  // stopped it.
  ASSERT_NE(InterlockedRead(&e->Scheduler.Sub.Enabled), 0);
  e->InterruptCounters[7] = 5;
  e->Events.WriteCount = e->Events.ReadCount = 9;
  e->Motion.WriteCount = 4;
  InterlockedOr(&e->Live.PreviewReady, 2);
  // Puts a marker into preview buffer 1. After START the same byte must read 0xFF, which shows
  // START refilled the buffer rather than leaving it alone.
  e->PreviewBuffer[1][5][100] = 0x12;
  ASSERT_EQ(Send(IOCTL_ZORV_START, {}, 0).status, STATUS_SUCCESS);
  const SchedulerState& s = e->Scheduler;
  EXPECT_EQ(InterlockedRead(&s.Main.Enabled), 0);
  EXPECT_EQ(InterlockedRead(&s.Sub.Enabled), 0) << "no sub stream runs on zeroed decimation";
  // Restart must read 0xFFFF: all 16 low bits set, one per channel, so every main stream starts
  // afresh once it is configured again.
  EXPECT_EQ(InterlockedRead(&s.Main.Restart), 0xFFFF);
  EXPECT_EQ(InterlockedRead(&s.Busy), 0);
  EXPECT_EQ(e->InterruptCounters[7], 0u);
  EXPECT_EQ(e->Events.WriteCount, 0u);
  EXPECT_EQ(e->Motion.WriteCount, 0u);
  EXPECT_EQ(InterlockedRead(&e->Live.PreviewReady), 0);
  EXPECT_EQ(e->Ring.WrittenCount, 0u);
  // START fills the encoder buffer and the stream ring block with 0xAA, fills preview buffer 0 and
  // the snapshot buffer with 0x00, and fills preview buffer 1 with 0xFF. Each fill is checked at
  // one sample offset.
  EXPECT_EQ(e->EncoderBuffer[0x1234], 0xAA);
  EXPECT_EQ(e->StreamRingBlock[0x400000], 0xAA);
  EXPECT_EQ(e->PreviewBuffer[0][5][100], 0x00);
  EXPECT_EQ(e->PreviewBuffer[1][5][100], 0xFF);
  EXPECT_EQ(e->SnapshotBuffer[1000], 0x00);
  EXPECT_EQ(Model().IndirectRegister(0x804), 72u) << "the 625 lines the defaults store, programmed";
  EXPECT_EQ(ReadRegister(card_->Registers(), 0x28), 0u) << "capture off until a stream is configured";
}

TEST_F(StartStop, StopClearsTheFlagAndSwitchesCaptureOff) {
  ASSERT_EQ(Send(IOCTL_ZORV_START, {}, 0).status, STATUS_SUCCESS);
  Send(IOCTL_ZORV_SET_MAIN_ENCODER, Record(452, {2, 1, 1}));
  // Makes sure a configured main stream has set shadow word 1, so its zero after STOP shows that
  // STOP switched capture off.
  EXPECT_NE(Ext()->RegisterShadow[1], 0u);
  Reply r = Send(IOCTL_ZORV_STOP, Bytes(4), 4);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_EQ(InterlockedRead(&Ext()->Started), 0);
  EXPECT_EQ(Ext()->RegisterShadow[1], 0u);
}

}  // namespace
}  // namespace capdrv::testing
