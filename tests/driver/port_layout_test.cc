// The chip's four input ports programmed from a layout and the stored stream
// settings: size classes and their mix, channel positions, per-position
// values, window geometry by port mode and line standard, and capture on for
// the channels with a stream.
#include <gtest/gtest.h>

#include <memory>

#include "cardmodel/card_model.h"
#include "driver/chip_access.h"
#include "driver/encoder/encoder_registers.h"

namespace capdrv {
namespace {

class PortLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    ext_ = std::make_unique<DEVICE_EXTENSION>();
    ext_->Registers = static_cast<PUCHAR>(MmMapIoSpace(model_.BarAddress(), model_.BarLength(), MmNonCached));
    ASSERT_NE(ext_->Registers, nullptr);
    for (auto& input : ext_->VideoInput) input.Standard = kStandard625;
    // Left over from an earlier layout: the reset clears it.
    for (ULONG offset : {0x9008u, 0x9020u, 0x9024u, 0x9200u, 0xD00u, 0x1Cu}) model_.Poke(offset, 0xFFFFFFFF);
  }
  void TearDown() override { MmUnmapIoSpace(ext_->Registers, model_.BarLength()); }
  void Main(ULONG c, ULONG code) { ext_->MainConfig[c].Enable = 1, ext_->MainConfig[c].Resolution = code; }
  void Sub(ULONG c, ULONG code) { ext_->SubConfig[c].Enable = 1, ext_->SubConfig[c].Resolution = code; }
  // Port p shows channels first..first+3 in mode `mode` with count `count`.
  void Port(int p, ULONG first, ULONG mode, ULONG count) {
    ZORV_PORT_BLOCK& b = layout_.Port[p];
    for (int k = 0; k < 4; ++k) {
      b.Word[1 + k] = 0x30 | (first + k);  // only the low 4 bits name the channel
      b.Word[5 + k] = (0x100u * p + k) << 16 | (0x10u * p + k);
    }
    b.Word[22] = mode;
    b.Word[23] = count;
  }
  ULONG R(ULONG offset) { return model_.Peek(offset); }
  void Program() { ProgramEncoderPortLayout(&layout_, ext_.get()); }

  cardmodel::CardModel model_;
  std::unique_ptr<DEVICE_EXTENSION> ext_;
  ZORV_PORT_LAYOUT layout_{};
};

TEST_F(PortLayout, AFullAndASmallChannelMixAndEachPositionIsProgrammed) {
  Main(0, 7);  // 720x576
  Main(1, 3);  // 352x288
  for (int p = 0; p < 4; ++p) Port(p, 4 * p, p == 1 ? 3 : 0, 4);
  Program();
  EXPECT_EQ(R(0x1C), 0xC0u) << "full-size and small channels together";
  EXPECT_EQ(R(0x9008), 1u << 1) << "channel 1 is small";
  EXPECT_EQ(R(0x9020), 3u << 2);
  EXPECT_EQ(R(0x9024), 0u);
  EXPECT_EQ(R(0x9014), 0x318u);
  EXPECT_EQ(R(0x9018), 0x318u);
  EXPECT_EQ(R(0x9010), 0xDu) << "mode 0 with a count above 2 on ports 0, 2 and 3";
  EXPECT_EQ(R(0x9200), 0x3210u);
  EXPECT_EQ(R(0x920C), 0xFEDCu);
  EXPECT_EQ(R(0x9100 + 32 * 2 + 8 * 3), 0x23u);
  EXPECT_EQ(R(0x9104 + 32 * 2 + 8 * 3), 0x203u);
  EXPECT_EQ(R(0xD00), 0x2E3Cu);
  EXPECT_EQ(R(0xD04), 0x3C3Cu);
  // Port 1 in mode 3 under 625 lines, port 0 in mode 0.
  EXPECT_EQ(R(0xD20), 719u);
  EXPECT_EQ(R(0xD24), 351u);
  EXPECT_EQ(R(0xD28), 575u);
  EXPECT_EQ(R(0xD2C), 287u);
  EXPECT_EQ(R(0xD18), 575u);
  EXPECT_EQ(R(0xD1C), 575u);
  EXPECT_EQ(R(0xD50), 0xFFFFu);
  EXPECT_EQ(R(0xD54), 0xFFFFu);
  EXPECT_EQ(R(0x28), 0xFFFFu);
  EXPECT_EQ(R(0x9000), 0x3u);
  EXPECT_EQ(R(0x9004), 0x3u);
}

TEST_F(PortLayout, HalfSizeChannelsClearTheirPositionsAndTheLastStreamsStandardRules) {
  Main(5, 5);  // 720x288, with a sub stream of code 3
  Sub(5, 3);
  Sub(9, 2);   // main off, sub 352x144: small, its position cleared too
  ext_->VideoInput[9].Standard = kStandard525;
  Port(0, 0, 6, 0);
  Port(1, 4, 2, 0);  // mode 2: no window
  Port(2, 8, 5, 0);
  Port(3, 12, 1, 0);
  Program();
  EXPECT_EQ(R(0x1C), 0xC0u) << "a half-size main with a sub of code 3 or more";
  EXPECT_EQ(R(0x9014), 0x3BDu) << "channel 9's 525 lines, the last with a stream";
  EXPECT_EQ(R(0xD50), 0xFFFFu & ~(1u << 5) & ~(1u << 9));
  EXPECT_EQ(R(0xD54), R(0xD50));
  EXPECT_EQ(R(0x9008), 0u) << "sub code 2 counts as small but sets no bit";
  EXPECT_EQ(R(0x9024), 0u) << "and clears the field";
  EXPECT_EQ(R(0xD10), 351u) << "mode 6";
  EXPECT_EQ(R(0xD18), 239u);
  EXPECT_EQ(R(0xD20), 0u) << "mode 2 writes no window";
  EXPECT_EQ(R(0xD34), 351u) << "mode 5";
  EXPECT_EQ(R(0xD00), 0x27u);
  EXPECT_EQ(R(0xD04), 0x3C2Eu);
  EXPECT_EQ(R(0xD48), 239u) << "mode 1: half the lines";
  EXPECT_EQ(R(0xD4C), 479u);
  EXPECT_EQ(R(0x9000), 1u << 5 | 1u << 9);
}

TEST_F(PortLayout, WithoutStreamsNothingCapturesAndTheStandardIs625) {
  Port(0, 0, 0, 3);
  Program();
  EXPECT_EQ(R(0x1C), 0u);
  EXPECT_EQ(R(0x9008), 0u);
  EXPECT_EQ(R(0x9014), 0x318u);
  EXPECT_EQ(R(0x9010), 1u);
  EXPECT_EQ(R(0x9000), 0u);
  EXPECT_EQ(R(0x28), 0xFFFFu);
}

}  // namespace
}  // namespace capdrv
