// Picture adjustments of the video inputs: channels 0-3 through the internal
// decoder's indirect registers, channels 4-15 through the external decoders
// on the serial bus; the pending flags keep what is not an adjustment.
#include <gtest/gtest.h>

#include <array>

#include "card_fixture.h"
#include "driver/bringup/bring_up.h"
#include "driver/images/chip_images.h"

namespace capdrv::testing {
namespace {

// Each case loads the driver and opens a card model built with Board(8).
class PictureAdjust : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = LoadCapdrv();
    card_ = std::make_unique<OpenedCard>(*driver_, cardmodel::CardModel::Board(8));
    ASSERT_TRUE(card_->Open());
  }
  ZORV_VIDEO_INPUT_CONFIG& Input(ULONG c) { return card_->Ext()->VideoInput[c]; }
  // Sets a channel's pending flags and its four adjustment words, ready for ApplyPictureAdjust.
  void Pend(ULONG c, ULONG flags, std::array<ULONG, 4> adjustments) {
    Input(c).PendingFlags = flags;
    for (int i = 0; i < 4; ++i) Input(c).Adjustment[i] = adjustments[i];
  }
  // Snapshots the 256 registers of the decoder at address. Its result is ignored, so a decoder
  // that does not answer reads as zeros.
  uint8_t DecoderRegister(uint8_t address, int index) {
    std::array<uint8_t, 256> r{};
    card_->Model().DecoderRegisters(address, &r);
    return r[index];
  }

  std::unique_ptr<LoadedDriver> driver_;
  std::unique_ptr<OpenedCard> card_;
};

// The result is what is left in the pending flags: 0 here, because only bit 3 was set. Each
// channel has a 0x40-byte register block, so channel 2 starts at 0x80. Flag bit 3 writes
// adjustment 2 into offsets 0x2C and 0x30, which gives 0xAC and 0xB0.
TEST_F(PictureAdjust, AnInternalChannelWritesItsFlaggedAdjustmentsIntoItsBlockOfIndirectRegisters) {
  cardmodel::CardModel& m = card_->Model();
  Pend(2, 1u << 3, {1, 2, 0x33, 4});
  EXPECT_EQ(ApplyPictureAdjust(2, card_->Ext()), 0u);
  EXPECT_EQ(m.IndirectRegister(0xAC), 0x33u);
  EXPECT_EQ(m.IndirectRegister(0xB0), 0x33u);
  EXPECT_EQ(m.IndirectRegister(0xA8), 0u) << "adjustment 1 was not flagged";

  // Flags 0x1E set bits 1 to 4. Adjustment 0 goes to offset 0x28, adjustment 1 to 0x24, adjustment
  // 2 to 0x2C and 0x30, and adjustment 3 to 0x1C.
  Pend(1, 0x1E, {0x11, 0x22, 0x33, 0x44});
  ApplyPictureAdjust(1, card_->Ext());
  EXPECT_EQ(m.IndirectRegister(0x40 + 0x1C), 0x44u);
  EXPECT_EQ(m.IndirectRegister(0x40 + 0x2C), 0x33u);
  EXPECT_EQ(m.IndirectRegister(0x40 + 0x30), 0x33u);
  EXPECT_EQ(m.IndirectRegister(0x40 + 0x24), 0x22u);
  EXPECT_EQ(m.IndirectRegister(0x40 + 0x28), 0x11u);
}

// Channels 5 and 6 share the decoder at 0x50, with banks 0x10 apart: 0x10 for channel 5 and 0x20
// for channel 6. Only the low byte is written, so 0x1A5 becomes 0xA5 and 0x144 becomes 0x44.
TEST_F(PictureAdjust, AnExternalChannelWritesTheLowBytesIntoItsDecodersBank) {
  Pend(6, 1u << 3, {1, 2, 0x1A5, 4});
  ApplyPictureAdjust(6, card_->Ext());
  EXPECT_EQ(DecoderRegister(0x50, 0x24), 0xA5);
  EXPECT_EQ(DecoderRegister(0x50, 0x25), 0xA5);

  Pend(5, 0x1E, {0x11, 0x22, 0x33, 0x144});
  ApplyPictureAdjust(5, card_->Ext());
  EXPECT_EQ(DecoderRegister(0x50, 0x16), 0x44);
  EXPECT_EQ(DecoderRegister(0x50, 0x14), 0x33);
  EXPECT_EQ(DecoderRegister(0x50, 0x15), 0x33);
  EXPECT_EQ(DecoderRegister(0x50, 0x12), 0x22);
  EXPECT_EQ(DecoderRegister(0x50, 0x11), 0x11);
  EXPECT_EQ(DecoderRegister(0x50, 0x10), images::kDecoderBankStart[0]) << "the input control stays";

  // Channel 13's decoder (0x54) is not fitted on this board: nothing answers.
  Pend(13, 0x1E, {1, 2, 3, 4});
  ApplyPictureAdjust(13, card_->Ext());
  std::array<uint8_t, 256> r;
  EXPECT_FALSE(card_->Model().DecoderRegisters(0x54, &r));
}

// 0xFFFF becomes 0xFFE1: bits 1 to 4 are cleared as their adjustments are written, and bit 0 and
// every bit from 5 up stay. Channel 0 covers the internal path and channel 7 the external one.
TEST_F(PictureAdjust, ThePendingFlagsKeepBitZeroAndTheBitsAboveFour) {
  for (ULONG c : {0u, 7u}) {
    Pend(c, 0xFFFF, {128, 128, 128, 128});
    EXPECT_EQ(ApplyPictureAdjust(c, card_->Ext()), 0xFFE1u);
    EXPECT_EQ(Input(c).PendingFlags, 0xFFE1u);
  }
  EXPECT_EQ(card_->Model().ProtocolFaults(), 0u);
}

}  // namespace
}  // namespace capdrv::testing
