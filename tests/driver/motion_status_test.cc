// Motion results and status events on an opened card, through their tick
// routines: the ring's entries from each channel's latest motion block, a
// full ring that reads nothing, a slow reader whose overwritten entries are
// skipped so that it gets each held entry once, the page register kept
// within one hold of the encoder lock, halves whose transfer never ends; the
// status events read, cleared and published with the new mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "opened_card_test.h"
#include "parked_wait.h"
#include "driver/chip_access.h"
#include "driver/images/chip_images.h"
#include "driver/motion/motion_paths.h"
#include "platform/clock/clock.h"
#include "platform/clock/virtual_clock.h"
#include "support/card_capture.h"
#include "zorv_le.h"

namespace capdrv::testing {
namespace {

class MotionStatus : public OpenedCardTest {
 protected:
  void SetUp() override {
    OpenedCardTest::SetUp();
    // No tick of the card's own runs these routines meanwhile.
    KeAcquireSpinLock(&ext_->TickLock, &tickIrql_);
  }
  void TearDown() override {
    KeReleaseSpinLock(&ext_->TickLock, tickIrql_);
    OpenedCardTest::TearDown();
  }
  // Block b of channel c holds bytes c * 64 + i + 16b (i = 0-63).
  void FillBlocks() {
    for (ULONG c = 0; c < kChannels; ++c) {
      for (ULONG b = 0; b < 4; ++b) {
        UCHAR block[64];
        for (int i = 0; i < 64; ++i) block[i] = static_cast<UCHAR>(c * 64 + i + 16 * b);
        Model().WriteChipMemory(0x7C0000 + 64 * (4 * c + b), block, 64);
      }
    }
  }
  static ULONG BlockWord(ULONG c, ULONG b, int byte) {
    UCHAR bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<UCHAR>(c * 64 + byte + i + 16 * b);
    return zorv::LoadLE32(bytes);
  }
  ZORV_MOTION_RECORD Entry(ULONG n) { return ext_->Motion.Entry[n % kMotionEntries]; }

  KIRQL tickIrql_ = PASSIVE_LEVEL;
};

TEST_F(MotionStatus, OneTickAddsEachChannelsLatestBlockInChannelOrder) {
  FillBlocks();
  Model().Poke(0x60, 0x0000'E400);  // channels 4-7 at blocks 0, 1, 2, 3
  Model().Poke(0x64, 0x0000'0003);  // channel 8 at block 3
  ResetMotionRing(ext_);
  MotionResultsTick(ext_, 0);
  ASSERT_EQ(ext_->Motion.WriteCount, 16u);
  EXPECT_EQ(ext_->Motion.ReadCount, 0u);
  const ULONG blockOf[16] = {0, 0, 0, 0, 0, 1, 2, 3, 3, 0, 0, 0, 0, 0, 0, 0};
  for (ULONG c = 0; c < kChannels; ++c) {
    SCOPED_TRACE(c);
    const ZORV_MOTION_RECORD e = Entry(c);
    EXPECT_EQ(e.Channel, c);
    EXPECT_EQ(e.Word1, 0u);
    EXPECT_LE(e.ChipTime, 0xFFFFu);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(e.FirstHalf[i], BlockWord(c, blockOf[c], 4 * i)) << "bytes 0-31 in words 11-18";
      EXPECT_EQ(e.SecondHalf[i], BlockWord(c, blockOf[c], 32 + 4 * i)) << "bytes 32-63 in words 3-10";
    }
  }
}

TEST_F(MotionStatus, AFullRingReadsNothingAndAnOverwrittenEntryIsSkipped) {
  FillBlocks();
  ResetMotionRing(ext_);
  MotionResultsTick(ext_, 0);
  size_t pageWrites = 0;
  Model().SetWriteObserver([&](uint32_t offset, uint32_t) { pageWrites += offset == 0x30; });
  MotionResultsTick(ext_, 0);
  EXPECT_EQ(ext_->Motion.WriteCount, 16u) << "full: nothing added";
  EXPECT_EQ(pageWrites, 0u) << "and no chip memory read";

  // The reader took six: the next tick overwrites the ten it has not read,
  // and the reader goes on with the oldest entry still held.
  ext_->Motion.ReadCount = 6;
  MotionResultsTick(ext_, 0);
  EXPECT_EQ(ext_->Motion.WriteCount, 32u);
  EXPECT_EQ(ext_->Motion.ReadCount, 16u);
  std::vector<ULONG> channels;
  for (ULONG n = ext_->Motion.ReadCount; n != ext_->Motion.WriteCount; ++n) channels.push_back(Entry(n).Channel);
  EXPECT_EQ(channels.size(), 16u);
  for (ULONG c = 0; c < channels.size(); ++c) EXPECT_EQ(channels[c], c) << "each held entry once, oldest first";
  pageWrites = 0;
  MotionResultsTick(ext_, 0);
  EXPECT_EQ(ext_->Motion.WriteCount, 32u) << "full again after the overwrite";
  EXPECT_EQ(pageWrites, 0u);
}

TEST_F(MotionStatus, ThePageRegisterIsPutBackWithinOneHoldOfTheEncoderLock) {
  FillBlocks();
  ResetMotionRing(ext_);
  WriteRegister(ext_->Registers, 0x30, 0x80);
  size_t unlocked = 0;
  std::vector<uint32_t> pages;
  Model().SetWriteObserver([&](uint32_t offset, uint32_t value) {
    if (offset != 0x30) return;
    unlocked += ext_->EncoderLock.owner.load() != plat::CurrentThreadKey();
    pages.push_back(value);
  });
  MotionResultsTick(ext_, 0);
  Model().SetWriteObserver(nullptr);
  EXPECT_EQ(unlocked, 0u);
  ASSERT_EQ(pages.size(), 16u * 3);
  for (size_t i = 0; i < pages.size(); i += 3) {
    EXPECT_EQ(pages[i], 0xC00Fu);
    EXPECT_EQ(pages[i + 1], 0xC00Fu);
    EXPECT_EQ(pages[i + 2], 0x80u) << "back before the lock goes";
  }
}

TEST_F(MotionStatus, AHalfWhoseTransferNeverEndsKeepsWhatItsSlotHeld) {
  FillBlocks();
  ResetMotionRing(ext_);
  MotionResultsTick(ext_, 0);
  ext_->Motion.ReadCount = 16;
  Model().Poke(0x60, 0x1);  // channel 0 now at block 1, which the stalled transfers never reach
  Model().SetStall(cardmodel::Stall::kTransferBlock, true);
  MotionResultsTick(ext_, 0);
  Model().SetStall(cardmodel::Stall::kTransferBlock, false);
  const ZORV_MOTION_RECORD e = Entry(16);
  EXPECT_EQ(e.Channel, 0u);
  EXPECT_EQ(e.FirstHalf[0], BlockWord(0, 0, 0)) << "the slot's earlier words";
  EXPECT_EQ(e.SecondHalf[7], BlockWord(0, 0, 60));
}

TEST_F(MotionStatus, StatusEventsAreReadClearedAndPublishedAsNew) {
  ResetStatusEvents(ext_);
  PollStatusEvents(ext_);
  EXPECT_FALSE(ext_->Status.New) << "nothing pending: nothing changes";
  // Pending mask 0x0041: 0x05 at 0xB40, 0x80 at 0xB58; 0xE20 is read with
  // bit 6, 0xE24 (bit 7) is not.
  Model().RaiseStatusEvent(0xB40, 0x05);
  Model().RaiseStatusEvent(0xB58, 0x80);
  Model().SetIndirectRegister(0xE20, 0x13C);
  Model().SetIndirectRegister(0xE24, 0x2A5);
  PollStatusEvents(ext_);
  const UCHAR want[12] = {0x05, 0, 0, 0, 0, 0, 0x3C, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(ext_->Status.Record.Bytes, want, 12), 0);
  EXPECT_TRUE(ext_->Status.New);
  EXPECT_EQ(Model().IndirectRegister(0xB40), 0u) << "written back";
  EXPECT_EQ(Model().IndirectRegister(0xB58), 0u);
  EXPECT_EQ(ReadRegister(ext_->Registers, 0x8838) & 8, 0u);
  // Counted per channel: kind 0 for channels 0 and 2, kind 3 (0xB58) for 7.
  for (ULONG c = 0; c < kChannels; ++c) {
    for (int kind = 0; kind < 6; ++kind) {
      const bool counted = (kind == 0 && (c == 0 || c == 2)) || (kind == 3 && c == 7);
      EXPECT_EQ(ext_->Stats[c].Word[stats::kStatusEventCounts + kind], counted ? 1u : 0u)
          << "channel " << c << " kind " << kind;
    }
  }

  // A later poll: kind 3's bytes keep the values last read, a new 0xE24 read
  // with bit 7, the second bank in bytes 8-11.
  ext_->Status.New = FALSE;
  Model().RaiseStatusEvent(0xB5C, 0x01);
  Model().RaiseStatusEvent(0xB84, 0x40);
  Model().SetIndirectRegister(0xE20, 0x77);
  PollStatusEvents(ext_);
  const UCHAR later[12] = {0, 0, 0, 0, 0, 0, 0x3C, 0xA5, 0, 0x40, 0, 0};
  EXPECT_EQ(std::memcmp(ext_->Status.Record.Bytes, later, 12), 0);
  EXPECT_TRUE(ext_->Status.New);
  EXPECT_EQ(ext_->Stats[9].Word[stats::kStatusEventCounts + 4], 0u);
  EXPECT_EQ(ext_->Stats[14].Word[stats::kStatusEventCounts + 4], 1u) << "0xB84: kind 4's channels 8-15";
  EXPECT_EQ(ext_->Stats[8].Word[stats::kStatusEventCounts + 3], 1u) << "0xB5C: kind 3's channels 8-15";
}

TEST_F(MotionStatus, AWaitingRequestGetsChannelZerosEntryAndTheStatusRecordAtOnce) {
  FillBlocks();
  ResetMotionRing(ext_);
  ParkedWait motion(ext_, kMotionRecordBytes);
  motion.Park(kSlotMotion, CancelWaitMotion);
  MotionResultsTick(ext_, 0);
  ASSERT_TRUE(motion.Completed());
  EXPECT_EQ(motion.Status(), STATUS_SUCCESS);
  EXPECT_EQ(motion.Bytes(), kMotionRecordBytes);
  EXPECT_EQ(zorv::LoadLE32(motion.Out()), 0u) << "channel 0";
  EXPECT_EQ(zorv::LoadLE32(motion.Out() + 3 * 4), BlockWord(0, 0, 32));
  EXPECT_EQ(zorv::LoadLE32(motion.Out() + 11 * 4), BlockWord(0, 0, 0));
  EXPECT_EQ(ext_->Motion.WriteCount, 16u);
  EXPECT_EQ(ext_->Motion.ReadCount, 1u);

  ResetStatusEvents(ext_);
  ParkedWait status(ext_, kStatusRecordBytes);
  status.Park(kSlotStatus, CancelWaitStatusEvent);
  Model().RaiseStatusEvent(0xB48, 0x21);
  PollStatusEvents(ext_);
  ASSERT_TRUE(status.Completed());
  EXPECT_EQ(status.Bytes(), kStatusRecordBytes);
  const UCHAR want[12] = {0, 0, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(status.Out(), want, 12), 0);
  EXPECT_FALSE(ext_->Status.New) << "the waiting request had it";
}

}  // namespace
}  // namespace capdrv::testing

namespace capdrv::testing {
namespace {

// Channels 4, 5 and 6 encode on a virtual clock, 4 and 6 from a still grey
// picture, 5 its moving pattern: the motion results that the ticks put into
// the ring show movement in channel 5's entries only.
TEST(MotionRoad, MotionInOneChannelShowsInItsEntriesOnly) {
  Baseline baseline;
  plat::VirtualClock clock{plat::VirtualClock::Options{0, true}};
  auto driver = LoadCapdrv();
  {
    OpenedCard card(*driver);
    // Channels 4-7 come from the second decoder, whose inputs are on.
    for (int bank = 0; bank < 4; ++bank) {
      card.Model().SetDecoderRegister(0x52, static_cast<uint8_t>(16 * bank),
                                      images::kBankInputOn | images::kBankStandard625);
    }
    ASSERT_TRUE(card.Open());
    DEVICE_EXTENSION* ext = card.Ext();
    zorv::test::ApplyStartDefaults(ext);
    auto still = std::make_shared<cardmodel::InputPicture>(720, 576);
    std::fill(still->data.begin(), still->data.end(), uint8_t{100});
    card.Model().FeedPicture(4, still);
    card.Model().FeedPicture(6, still);
    zorv::test::StreamSetting small;
    small.resolution = 1;
    for (ULONG c = 4; c <= 6; ++c) zorv::test::EnableMainStream(ext, c, small);
    clock.SetAutoAdvance(false);
    clock.AdvanceMs(1000);
    // Pictures long encoded: the next motion tick fills the ring, later
    // ones find it full.
    ResetMotionRing(ext);
    clock.AdvanceMs(100);

    KIRQL old;
    KeAcquireSpinLock(&ext->MotionLock, &old);
    const MotionRing ring = ext->Motion;
    KeReleaseSpinLock(&ext->MotionLock, old);
    clock.SetAutoAdvance(true);
    ASSERT_EQ(ring.WriteCount, 16u);
    for (ULONG n = 0; n < 16; ++n) {
      const ZORV_MOTION_RECORD& e = ring.Entry[n];
      SCOPED_TRACE(::testing::Message() << "channel " << e.Channel);
      EXPECT_EQ(e.Channel, n);
      bool moved = false;
      for (ULONG w : e.SecondHalf) moved |= w != 0;
      EXPECT_EQ(moved, n == 5);
      EXPECT_EQ(e.FirstHalf[0] != 0, n >= 4 && n <= 6) << "frames encoded";
    }
  }
  driver.reset();
  baseline.ExpectRestored();
}

// The driver counts the ticks to the motion results from the open, before
// the bring-up starts the chip's clocks; the bring-up ends by enabling the
// tick, which the latched bit raises at once, so the first results come 36
// ms after the open returns, open after open. Counted from a reset at the
// end of the open, the tick that the enable raises was counted or not as
// the threads ran.
TEST(MotionRoad, TheFirstResultsComeNineTicksAfterTheOpenAtEveryOpen) {
  Baseline baseline;
  plat::VirtualClock clock{plat::VirtualClock::Options{0, true}};
  clock.RegisterCurrentThread();
  auto driver = LoadCapdrv();
  {
    OpenedCard card(*driver);
    for (uint8_t chip : {0x52, 0x54}) {
      for (int bank = 0; bank < 4; ++bank) {
        card.Model().SetDecoderRegister(chip, static_cast<uint8_t>(16 * bank),
                                        images::kBankInputOn | images::kBankStandard625);
      }
    }
    for (int open = 0; open < 10; ++open) {
      SCOPED_TRACE(::testing::Message() << "open " << open);
      if (open == 0) ASSERT_TRUE(card.Open());
      else ASSERT_EQ(DeviceHandle::Open(card.client, card.card.ClientName(), &card.handle), STATUS_SUCCESS);
      const ULONG openedAt = card.Model().MmioRead(cardmodel::CardModel::kChipTime);
      // Nobody reads: the first tick's results stay, later ticks find the ring full.
      plat::Sleep(200);
      DEVICE_EXTENSION* ext = card.Ext();
      KIRQL old;
      KeAcquireSpinLock(&ext->MotionLock, &old);
      const MotionRing ring = ext->Motion;
      KeReleaseSpinLock(&ext->MotionLock, old);
      ASSERT_EQ(ring.WriteCount, 16u);
      for (const ZORV_MOTION_RECORD& e : ring.Entry) EXPECT_EQ(e.ChipTime, (openedAt + 36) & 0xFFFF) << "channel " << e.Channel;
      card.Close();
      ResetMotionRing(ext);  // START would, for the next open
    }
  }
  driver.reset();
  clock.UnregisterCurrentThread();
  baseline.ExpectRestored();
}

}  // namespace
}  // namespace capdrv::testing
