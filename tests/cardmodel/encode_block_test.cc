// The card's encoder run by its registers, on a virtual clock: what it takes
// from which register, what it writes where after its time, the scaler's
// factors and the port's active window, and the ways it does not finish (no
// microcode, the hang switch, a start while it runs, the cores stopped).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cardmodel/card_model.h"
#include "cardmodel/input_scaler.h"
#include "driver/images/chip_images.h"
#include "platform/clock/virtual_clock.h"
#include "platform/kernel/memory.h"
#include "zorv_le.h"

namespace cardmodel {
namespace {

using kernel::ULONG;

constexpr uint64_t kSecondImageAddress = 0x80ull * 0x80000 + 0x2000;

class EncodeBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    regs_ = static_cast<volatile ULONG*>(kernel::MmMapIoSpace(card_->BarAddress(), card_->BarLength(), kernel::MmNonCached));
    ASSERT_NE(regs_, nullptr);
    host_ = static_cast<uint8_t*>(kernel::MmAllocateContiguousMemorySpecifyCache(
        kHostBytes, kernel::MakeLargeInteger(0), kernel::MakeLargeInteger(0xFFFFFFFFll), kernel::MakeLargeInteger(0),
        kernel::MmCached));
    ASSERT_NE(host_, nullptr);
    hostPhysical_ = static_cast<ULONG>(kernel::MmGetPhysicalAddress(host_).QuadPart);
    card_->SetEncodeTiming({1'000'000, 0});  // 1 ms an encode
    clock_.WaitIdle();
  }
  void TearDown() override {
    EXPECT_EQ(card_->DmaFaults(), 0u);
    card_.reset();
    kernel::MmFreeContiguousMemory(host_);
  }
  ULONG Read(ULONG offset) { return kernel::READ_REGISTER_ULONG(regs_ + offset / 4); }
  void Write(ULONG offset, ULONG v) { kernel::WRITE_REGISTER_ULONG(regs_ + offset / 4, v); }

  // Clocks, microcode, cores running; channel 0 captures from the internal decoder.
  void BringUp() {
    for (auto [reg, value] : {std::pair<ULONG, ULONG>{0x8018, 0xD171}, {0x8020, 0x284}, {0x8024, 0x20}, {0x801C, 0xD}}) {
      Write(reg, value);
    }
    Write(0x101C, 1);
    for (size_t i = 0; i < capdrv::images::kFirstMicrocodeWords; ++i) {
      Write(0x2000 + static_cast<ULONG>(4 * i), capdrv::images::kFirstMicrocode[i]);
    }
    Write(0x101C, 0);
    card_->WriteChipMemory(kSecondImageAddress, capdrv::images::kSecondMicrocode.data(),
                           4 * capdrv::images::kSecondMicrocodeWords);
    Write(0x14, 8);
    ASSERT_TRUE(card_->EncoderReady());
    card_->SetIndirectRegister(0x1E0, 0x00);
    card_->SetIndirectRegister(0x1E4, 0xC8);
    Write(0x28, 1);
    Write(0x9000, 1);
  }
  // One encode as the driver programs it, of channel 0's input buffer.
  void Program(ULONG widthMbs, ULONG heightMbs, bool intra, ULONG headerBits, ULONG qp, ULONG input,
               ULONG reconstruction, ULONG reference, ULONG reg200 = 6) {
    Write(0x2C, 0 | 0x320);
    Write(0x218, widthMbs << 8 | heightMbs);
    Write(0x210, reconstruction << 12 | reference);
    Write(0x21C, input << 12);
    Write(0x1000, 0x8000 + (headerBits << 8 | qp));
    Write(0x20C, intra ? 8 : 0xAC);
    Write(0x200, reg200);
    Write(0x18080, hostPhysical_);
    Write(0x18084, hostPhysical_ + kMotionOffset);
    Write(0x0C, 0x8000);
    Write(0x0C, 0);
  }
  bool Done() { return (card_->InterruptStatusBits() & 2) != 0; }

  static constexpr size_t kHostBytes = 0x100000;
  static constexpr ULONG kMotionOffset = 0xF0000;
  plat::VirtualClock clock_;
  std::unique_ptr<CardModel> card_ = std::make_unique<CardModel>(CardModel::Board(8));
  volatile ULONG* regs_ = nullptr;
  uint8_t* host_ = nullptr;
  ULONG hostPhysical_ = 0;
};

// A test picture whose pixels tell where they came from: luma x + 3y, chroma
// 2x + y and 255 - x.
std::shared_ptr<const InputPicture> Positions() {
  auto p = std::make_shared<InputPicture>(720, 576);
  MutablePicture m = p->MutableView();
  for (int y = 0; y < 576; ++y) {
    for (int x = 0; x < 720; ++x) m.plane[0][y * m.stride[0] + x] = static_cast<uint8_t>(x + 3 * y);
  }
  for (int y = 0; y < 288; ++y) {
    for (int x = 0; x < 360; ++x) {
      m.plane[1][y * m.stride[1] + x] = static_cast<uint8_t>(2 * x + y);
      m.plane[2][y * m.stride[2] + x] = static_cast<uint8_t>(255 - x);
    }
  }
  return p;
}

TEST_F(EncodeBlockTest, AnEncodeTakesItsRegistersAndWritesItsResultsAfterItsTime) {
  BringUp();
  const std::shared_ptr<const InputPicture> fed = Positions();
  card_->FeedPicture(0, fed);
  clock_.AdvanceMs(45);  // one frame captured into buffer 1
  ASSERT_EQ(card_->CapturedFrames(0), 1u);
  std::memset(host_, 0xEE, kHostBytes);
  Program(22, 18, true, 17, 28, 1, 3, 2, 6 | 1 << 4 | 1 << 6);  // 352x288 halved from a 704x576 port
  clock_.AdvanceMs(0);
  EXPECT_FALSE(Done());
  clock_.Advance(999'000);
  EXPECT_FALSE(Done()) << "not before its time";
  clock_.Advance(1'000);
  ASSERT_TRUE(Done());
  EXPECT_EQ(card_->EncodesCompleted(), 1u);

  // The same encode by the model's slice encoder alone, on the input scaled
  // as the factors say.
  const InputPicture coded = ScaleForEncoder(*fed, 352, 288, {2, 2});
  SliceEncoder encoder;
  InputPicture reference(352, 288);
  InputPicture reconstruction(352, 288);
  std::vector<uint8_t> expected(kSliceBufferBytes);
  const uint32_t bits = encoder.Encode({22, 18, true, 17, 28}, coded.View(), reference.View(),
                                       reconstruction.MutableView(), expected.data(), expected.size());
  EXPECT_EQ(Read(0x1004), bits);
  const size_t bytes = (bits + 32) / 32 * 4;
  EXPECT_EQ(std::memcmp(host_, expected.data(), bytes), 0) << "slice data at 0x18080's address";
  EXPECT_EQ(host_[bytes], 0xEE) << "and nothing after it";
  EXPECT_EQ(card_->Reconstruction(0, 3), reconstruction) << "kept in the reconstruction buffer";

  // The motion map: 4 bytes a macroblock behind 0x18084's address; the
  // statistics sum it up.
  uint32_t changed = 0;
  for (int mb = 0; mb < 22 * 18; ++mb) changed += (zorv::LoadLE32(host_ + kMotionOffset + 4 * mb) >> 16) & 1;
  EXPECT_EQ(changed, 22u * 18) << "every macroblock differs from the empty reference";
  EXPECT_EQ(host_[kMotionOffset + 4 * 22 * 18], 0xEE);
  EXPECT_EQ(Read(0x1008), changed);
  EXPECT_GT(Read(0x1010), 0u);

  // The frame's chip data for channel 0 and reconstruction buffer 3.
  uint8_t chip[64];
  card_->ReadChipMemory(0x7C0000 + 64 * 3, chip, sizeof chip);
  EXPECT_EQ(zorv::LoadLE32(chip), 1u) << "the channel's first encode";
  EXPECT_EQ(zorv::LoadLE32(chip + 4), 28u);
  EXPECT_EQ(zorv::LoadLE32(chip + 8), bits);
  EXPECT_EQ(zorv::LoadLE32(chip + 12), 1u) << "an I picture";
  EXPECT_EQ(zorv::LoadLE32(chip + 16), 1u) << "from input buffer 1";
}

TEST_F(EncodeBlockTest, TheScalerDecimatesFromThePortsActiveWindowByItsFactors) {
  const std::shared_ptr<const InputPicture> fed = Positions();
  const ConstPicture in = fed->View();
  struct Case {
    int width, height;
    ScalerFactors factors;
    int firstColumn, columnStep, rowStep;
  };
  const Case cases[] = {
      {704, 576, {1, 1}, 8, 1, 1},   // the 704 pixels in the middle of the line
      {720, 576, {1, 1}, 0, 1, 1},   // the whole line
      {352, 288, {1, 1}, 8, 2, 2},   // a small port: every other pixel of one field
      {176, 144, {2, 2}, 8, 4, 4},   // halved again by the scaler
      {176, 144, {4, 4}, 8, 4, 4},   // quartered from a full-size port
      {704, 288, {1, 1}, 8, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " /" << c.factors.horizontal);
    const InputPicture out = ScaleForEncoder(*fed, c.width, c.height, c.factors);
    const ConstPicture o = out.View();
    for (int y = 0; y < c.height; y += 7) {
      for (int x = 0; x < c.width; x += 5) {
        ASSERT_EQ(o.plane[0][y * o.stride[0] + x], in.plane[0][y * c.rowStep * in.stride[0] + c.firstColumn + x * c.columnStep]);
      }
    }
    for (int y = 0; y < c.height / 2; y += 7) {
      for (int x = 0; x < c.width / 2; x += 5) {
        const int from = y * c.rowStep * in.stride[1] + c.firstColumn / 2 + x * c.columnStep;
        ASSERT_EQ(o.plane[1][y * o.stride[1] + x], in.plane[1][from]);
        ASSERT_EQ(o.plane[2][y * o.stride[2] + x], in.plane[2][from]);
      }
    }
  }
  EXPECT_EQ(ScalerFactorsOf(1 << 5 | 1 << 6).horizontal, 4);
  EXPECT_EQ(ScalerFactorsOf(1 << 5 | 1 << 6).vertical, 2);
  EXPECT_EQ(ScalerFactorsOf(6).horizontal, 1);
}

TEST_F(EncodeBlockTest, WithoutItsMicrocodeWhileHungOrStoppedTheEncoderGivesNoResult) {
  Program(5, 4, true, 0, 28, 0, 1, 0);
  clock_.AdvanceMs(5);
  EXPECT_FALSE(Done()) << "no microcode: the start does nothing";
  EXPECT_EQ(card_->EncodesStarted(), 0u);

  BringUp();
  card_->SetStall(Stall::kEncoder, true);
  Program(5, 4, true, 0, 28, 0, 1, 0);
  clock_.AdvanceMs(5);
  EXPECT_FALSE(Done());
  EXPECT_TRUE(card_->EncoderHung());
  card_->SetStall(Stall::kEncoder, false);
  clock_.AdvanceMs(5);
  EXPECT_FALSE(Done()) << "a hung encode stays hung";
  const uint64_t faults = card_->ProtocolFaults();
  Program(5, 4, true, 0, 28, 0, 1, 0);
  EXPECT_EQ(card_->ProtocolFaults(), faults + 1) << "a start while the encoder runs";
  Write(0x18018, 1);
  EXPECT_FALSE(card_->EncoderHung()) << "the core reset drops it";

  Program(5, 4, true, 0, 28, 0, 1, 0);
  Write(0x14, 0);  // the cores stop under the encode
  clock_.AdvanceMs(5);
  EXPECT_FALSE(Done());
  EXPECT_EQ(card_->EncodesCompleted(), 0u);
  EXPECT_EQ(card_->EncodesStarted(), 2u);
}

}  // namespace
}  // namespace cardmodel
