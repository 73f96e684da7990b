// The driver and the card on the process's one clock: under a virtual clock
// the driver's milliseconds, its 10 ms encoder timer, the card's tick, its
// capture and the interrupt work of each tick move with virtual time, exactly.
#include <gtest/gtest.h>

#include <memory>

#include "card_fixture.h"
#include "clocked_card.h"
#include "driver/bringup/bring_up.h"
#include "driver/chip_access.h"
#include "driver/encoder/encoder_registers.h"
#include "driver/encoder_timer.h"
#include "driver/time_base.h"
#include "platform/clock/virtual_clock.h"

namespace capdrv::testing {
namespace {

// An opened card on a virtual clock (clocked_card.h), advanced by the test
// alone after the open.
class DriverClock : public ClockedCard {
 protected:
  // The write count is read under EventLogLock, the same lock that guards the log, so the value is
  // not read mid-update.
  ULONG Logged() {
    KIRQL old;
    KeAcquireSpinLock(&card_->Ext()->EventLogLock, &old);
    ULONG n = card_->Ext()->Events.WriteCount;
    KeReleaseSpinLock(&card_->Ext()->EventLogLock, old);
    return n;
  }
  // Main streams on for the channels in mask, each at resolution code 7, with
  // port 0 showing channels 0-3 and port 1 channels 4-7.
  void CaptureChannels(ULONG mask) { testing::CaptureChannels(card_->Ext(), mask); }
};

TEST_F(DriverClock, TheMillisecondsTheTimerAndTheTickRunOnVirtualTime) {
  cardmodel::CardModel& model = card_->Model();
  const ULONG startMs = GetMilliseconds();
  const uint64_t startDpcs = DpcRoutinesStarted();
  const ULONG startLogged = Logged();
  const uint64_t startTicks = model.Ticks();
  const uint64_t startPolls = model.WritesTo(0x8808);
  // The timer is armed before advancing, so that all 1000 of its 10 ms polls fall inside the
  // counted 10 s.
  ArmEncoderTimer(card_->Ext());
  clock_.AdvanceMs(10000);
  EXPECT_EQ(GetMilliseconds() - startMs, 10000u);
  // 2500 ticks in 10 000 ms is one tick every 4 ms.
  EXPECT_EQ(model.Ticks() - startTicks, 2500u);
  const ULONG ticks = Logged() - startLogged;
  EXPECT_EQ(ticks, 2500u) << "each tick reached its DPC, the only events here";
  // DPC starts are the 2500 tick DPCs plus 10 000 / 10 = 1000 timer runs.
  EXPECT_EQ(DpcRoutinesStarted() - startDpcs, ticks + 1000u) << "and the encoder timer polled every 10 ms";
  EXPECT_EQ(model.WritesTo(0x8808) - startPolls, 2u * 100) << "status events every 25th tick: 8, then 0";
  EXPECT_EQ(ReadRegister(card_->Registers(), 0x18004) & 0x40, 0x40u) << "the tick unmasked after its work";
}

// Channels 1 and 6 exist on the eight-input board, while channel 12 does not. Channel 2 has no
// stream, so it is not captured.
TEST_F(DriverClock, EnabledChannelsCaptureTwentyFiveOrThirtyFramesASecond) {
  cardmodel::CardModel& model = card_->Model();
  CaptureChannels(1u << 1 | 1u << 6 | 1u << 12);
  uint64_t start1 = model.CapturedFrames(1), start6 = model.CapturedFrames(6);
  clock_.AdvanceMs(10000);
  // 250 frames in 10 s is 25 frames a second.
  EXPECT_EQ(model.CapturedFrames(1) - start1, 250u) << "625 lines";
  EXPECT_EQ(model.CapturedFrames(6) - start6, 250u);
  EXPECT_EQ(model.CapturedFrames(12), 0u) << "no decoder for channel 12 on an eight-input board";
  EXPECT_EQ(model.CapturedFrames(2), 0u) << "no stream, no capture";

  SetStandard525(0, card_->Registers());
  start1 = model.CapturedFrames(1);
  start6 = model.CapturedFrames(6);
  clock_.AdvanceMs(10000);
  // After SetStandard525 the same 10 s gives 300 frames, which is 30 frames a second.
  EXPECT_EQ(model.CapturedFrames(1) - start1, 300u) << "525 lines";
  EXPECT_EQ(model.CapturedFrames(6) - start6, 300u);
  // (field + 3) % 4 is the buffer before the one filling; for example, field 0 gives buffer 3.
  // That buffer was filled under 525 lines, so it is 480 high.
  EXPECT_EQ(model.InputBuffer(6, static_cast<int>(GetChannelBufferField(card_->Registers(), 6) + 3) % 4).height, 480);
}

TEST_F(DriverClock, AFedPictureIsInTheBufferTheFieldsNameAndItsChipTimeIsSet) {
  cardmodel::CardModel& model = card_->Model();
  CaptureChannels(1u << 0);
  clock_.AdvanceMs(200);
  auto picture = std::make_shared<cardmodel::InputPicture>(720, 576);
  for (size_t i = 0; i < picture->data.size(); ++i) picture->data[i] = static_cast<uint8_t>(i % 251);
  model.FeedPicture(0, picture);
  // The picture goes into the buffer named when it is fed. 40 ms is one frame at 25 frames a
  // second.
  const ULONG filling = GetChannelBufferField(card_->Registers(), 0);
  clock_.AdvanceMs(40);
  EXPECT_EQ(model.InputBuffer(0, static_cast<int>(filling)), *picture);
  EXPECT_EQ(ReadRegister(card_->Registers(), 0x10) & 3, filling) << "the last completed buffer";
  // The field moves on by one, wrapping modulo 4, so 3 becomes 0.
  EXPECT_EQ(GetChannelBufferField(card_->Registers(), 0), (filling + 1) % 4);
  EXPECT_EQ(ReadRegister(card_->Registers(), 0xC00 + 4 * filling),
            ReadRegister(card_->Registers(), 0x1806C) & 0xFFFF)
      << "the chip time of the frame just completed";
}

TEST_F(DriverClock, TheMillisecondsGoOnPastAnotherCardsStart) {
  clock_.AdvanceMs(5000);
  const ULONG before = GetMilliseconds();
  const int64_t at = clock_.Now();
  EXPECT_GE(before, 5000u);
  OpenedCard second(*driver_);
  // Auto-advance is turned on only for the open, because the probe's 20 ms wait would otherwise
  // never end on a stopped clock.
  clock_.SetAutoAdvance(true);  // its memory probe waits 20 ms
  ASSERT_EQ(second.card.pnp.Add(), STATUS_SUCCESS);
  ASSERT_EQ(second.card.Start(), STATUS_SUCCESS);
  clock_.SetAutoAdvance(false);
  clock_.WaitIdle();
  // Now() counts nanoseconds, hence the division by 1 000 000. The milliseconds keep running from
  // the first card's base instead of restarting at the second start.
  EXPECT_EQ(static_cast<int64_t>(GetMilliseconds() - before), (clock_.Now() - at) / 1'000'000)
      << "the first card's time base was kept";
  clock_.AdvanceMs(1000);
  EXPECT_EQ(static_cast<int64_t>(GetMilliseconds() - before), (clock_.Now() - at) / 1'000'000);
}

}  // namespace
}  // namespace capdrv::testing
