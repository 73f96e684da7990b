// The encoder's register programming against the card model: one encode's
// registers for every picture size, read back by the model encoder to make
// a stream that libavcodec decodes; the QP tables and option bits; the scaler
// modes; the input-port layout; the small register operations.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cardmodel/card_model.h"
#include "driver/chip_access.h"
#include "driver/encoder/encoder_registers.h"
#include "driver/picture_tables.h"
#include "h264/av_decoder.h"
#include "h264/stream_assembler.h"

namespace capdrv {
namespace {

using cardmodel::CardModel;

class EncoderRegisters : public ::testing::Test {
 protected:
  void SetUp() override {
    // Maps the card model's register window, so every driver call below writes the model's
    // registers and the test reads them back through model_.Peek.
    regs_ = static_cast<PUCHAR>(MmMapIoSpace(model_.BarAddress(), model_.BarLength(), MmNonCached));
    ASSERT_NE(regs_, nullptr);
  }
  void TearDown() override {
    // Checked after every test: any access the model counts as a protocol fault fails the test
    // that made it.
    EXPECT_EQ(model_.ProtocolFaults(), 0u);
    MmUnmapIoSpace(regs_, model_.BarLength());
  }
  // Width and height go in as 16-pixel macroblock counts. For example, 352x288 gives 22 and 18,
  // which the option test later finds packed as 22 << 8 | 18 in shadow_[8].
  EncodeFrame Frame(ULONG w, ULONG h, ULONG headerBits, ULONG qp, ULONG kind, ULONG sub = 0) {
    return {3, 1, 0, 1, w / 16, h / 16, headerBits, qp, kind, 0, 0x320, sub};
  }

  CardModel model_;
  PUCHAR regs_ = nullptr;
  // Zeroed before each test and passed to the driver functions, which keep copies of register
  // values here. The tests check words 0, 1, 2, 5, 6, 8 and 11.
  ULONG shadow_[kRegisterShadowWords] = {};
};

// One row of the picture-size table: a video standard and a size code, both passed to
// PictureSizeFor.
struct SizeCase {
  ULONG standard;
  ULONG code;
};

class EveryPictureSize : public EncoderRegisters, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(EveryPictureSize, TheModelEncoderReadsWhatTheDriverProgrammedAndTheStreamDecodes) {
  const PictureSize size = PictureSizeFor(GetParam().standard, GetParam().code);
  const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
  constexpr int kQp = 28;
  h264test::StreamAssembler assembler(w, h, kQp, 25);
  int toggle = 0;
  // The assembler calls this once per picture. The lambda programs the driver and checks the
  // model's registers against what the assembler expects. It then returns the registers it read,
  // so the model encoder's stream is built from what the driver actually wrote.
  assembler.SetRegisterSource([&](uint32_t headerBits, bool intra, int qp) {
    // The reference index alternates between 0 and 1. The value written is the toggle after
    // flipping, so picture 0 writes reference 0 with toggle 1, and picture 1 writes reference 1
    // with toggle 0.
    const ULONG reference = static_cast<ULONG>(toggle);
    toggle ^= 1;
    ProgramEncoderFrame(regs_, shadow_,
                        {5, 2, reference, static_cast<ULONG>(toggle), size.width / 16, size.height / 16, headerBits,
                         static_cast<ULONG>(qp), intra ? kSliceKindIntra : kSliceKindPredicted, 0, 0x320, 0});
    zorv::test::EncoderRegisters seen{model_.Peek(0x218), model_.Peek(0x20C), model_.Peek(0x1000)};
    zorv::test::EncoderRegisters want = assembler.Programmed(headerBits, intra, qp);
    EXPECT_EQ(seen.reg218, want.reg218);
    EXPECT_EQ(seen.reg20C, want.reg20C);
    EXPECT_EQ(seen.reg1000, want.reg1000);
    // Register 0x210 packs the new toggle at bit 12 over the reference. Picture 0 gives 1 << 12 |
    // 0 = 0x1000; picture 1 gives 0 << 12 | 1 = 1.
    EXPECT_EQ(model_.Peek(0x210), static_cast<ULONG>(toggle) << 12 | reference);
    return seen;
  });
  h264test::AvDecoder decoder;
  std::vector<h264test::I420> reconstructions;
  constexpr int kPictures = 5;
  for (int t = 0; t < kPictures; ++t) {
    auto picture = assembler.EncodeNext(h264test::MovingPattern(w, h, t));
    // Only the first picture is intra; every later one is predicted from the previous
    // reconstruction.
    EXPECT_EQ(picture.intra, t == 0);
    reconstructions.push_back(assembler.LastReconstruction());
    ASSERT_TRUE(decoder.Decode(picture.units)) << "picture " << t;
  }
  ASSERT_TRUE(decoder.Finish());
  ASSERT_EQ(decoder.Pictures().size(), static_cast<size_t>(kPictures));
  // Each decoded picture must match the assembler's reconstruction in all three I420 planes.
  for (int t = 0; t < kPictures; ++t) {
    for (int p = 0; p < 3; ++p) EXPECT_EQ(decoder.Pictures()[t].planes[p], reconstructions[t].planes[p]) << t;
  }
  // These registers come from the first, second and 0x320 fields of the frame the lambda
  // programmed. They keep the values from the last encode.
  EXPECT_EQ(model_.Peek(0x2C), 5u | 0x320);
  EXPECT_EQ(model_.Peek(0x21C), 2u << 12);
  // Each of the five encodes writes 0x0C exactly twice, and the last write leaves it at zero.
  EXPECT_EQ(model_.WritesTo(0x0C), 2u * kPictures) << "0x8000 then 0 starts each encode";
  EXPECT_EQ(model_.Peek(0x0C), 0u);
}

// Two standards times size codes 0 to 7 gives 16 cases. Each case is named by its picture size,
// for example 352x288.
INSTANTIATE_TEST_SUITE_P(SizeTable, EveryPictureSize,
                         ::testing::ValuesIn([] {
                           std::vector<SizeCase> all;
                           for (ULONG standard : {kStandard525, kStandard625}) {
                             for (ULONG code = 0; code < 8; ++code) all.push_back({standard, code});
                           }
                           return all;
                         }()),
                         [](const auto& info) {
                           PictureSize s = PictureSizeFor(info.param.standard, info.param.code);
                           return std::to_string(s.width) + "x" + std::to_string(s.height);
                         });

TEST(PictureTables, LookupsStayInsideTheirTables) {
  EXPECT_EQ(PictureSizeFor(1, 7).height, 480u);
  EXPECT_EQ(PictureSizeFor(2, 7).height, 576u);
  // Only standard 1 selects the 480-line table.
  EXPECT_EQ(PictureSizeFor(0, 7).height, 576u) << "any standard but 1 is 625 lines";
  EXPECT_EQ(PictureSizeFor(77, 3).height, 288u);
  EXPECT_EQ(PictureSizeFor(2, 12).width, 360u);
  // Size codes are clamped to 15 before the lookup, so 0xFFFFFFFF reads the same entry as 15.
  EXPECT_EQ(PictureSizeFor(2, 0xFFFFFFFF).width, 360u) << "codes above 15 read as 15";
  EXPECT_EQ(MaxFrameRate(0), 25u);
  EXPECT_EQ(MaxFrameRate(1), 30u);
  EXPECT_EQ(MaxFrameRate(3), 25u);
  EXPECT_EQ(MaxFrameRate(1000), 25u);
  EXPECT_EQ(QpTableA(28), 192u);
  EXPECT_EQ(QpTableB(28), 6u);
  EXPECT_EQ(QpTableA(51), 2912u);
  EXPECT_EQ(QpTableB(51), 91u);
  // Both QP tables clamp at 51. QP 28 reads 192 from table A and 6 from table B; QP 51 reads 2912
  // and 91.
  EXPECT_EQ(QpTableA(200), 2912u) << "QPs above 51 read as 51";
  EXPECT_EQ(QpTableA(15), 32u);
  EXPECT_EQ(QpTableB(16), 2u);
}

// One setting of option register 0x20000 and the picture-kind register values it should produce.
struct OptionCase {
  const char* name;
  ULONG options;  // register 0x20000
  ULONG sub;
  ULONG kind;
  ULONG qp;
  ULONG want20C;
  ULONG want410;
  ULONG want414;  // 0: not written
};

// Intra pictures take their option bit from bit 6 on the main stream and bit 22 on the sub stream;
// predicted pictures use bits 7 and 23. With the bit set, 0x410 becomes 0x70 and 0x414 gets
// QpTableB of the clamped QP. For the last case, QP 60 clamps to 51, giving 91.
TEST_F(EncoderRegisters, TheOptionBitsShapeThePictureKindAndQuantisationRegisters) {
  const OptionCase cases[] = {
      {"I, no options", 0, 0, kSliceKindIntra, 28, 8, 0x60, 0},
      {"I main, bit 6", 1u << 6, 0, kSliceKindIntra, 28, 8, 0x70, 6},
      {"I sub, bit 22", 1u << 22, 1, kSliceKindIntra, 51, 8, 0x70, 91},
      {"I sub ignores the main bit", 1u << 6, 1, kSliceKindIntra, 28, 8, 0x60, 0},
      {"P main, bits 1 3 5", 1u << 1 | 1u << 3 | 1u << 5, 0, kSliceKindPredicted, 30, 0xBF, 0x60, 0},
      {"P main, none", 0, 0, kSliceKindPredicted, 30, 0xAC, 0x60, 0},
      {"P main, bit 7", 1u << 7, 0, kSliceKindPredicted, 28, 0xAC, 0x70, 6},
      {"P sub, bits 17 21 23", 1u << 17 | 1u << 21 | 1u << 23, 1, kSliceKindPredicted, 60, 0xBE, 0x70, 91},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    model_.Poke(0x20000, c.options);
    // Cleared before each case, so a case that expects 0 proves 0x414 was not written.
    model_.Poke(0x414, 0);
    ProgramEncoderFrame(regs_, shadow_, Frame(352, 288, 37, c.qp, c.kind, c.sub));
    // Mirrors the driver's clamp. The "P sub" case's 60 must read back as 51 in 0x18 and select
    // QpTableA(51) in 0x214.
    const ULONG qp = c.qp > 51 ? 51 : c.qp;
    EXPECT_EQ(model_.Peek(0x20C), c.want20C);
    EXPECT_EQ(shadow_[11], c.want20C);
    EXPECT_EQ(model_.Peek(0x410), c.want410);
    EXPECT_EQ(model_.Peek(0x414), c.want414);
    EXPECT_EQ(model_.Peek(0x214), QpTableA(qp));
    EXPECT_EQ(model_.Peek(0x18), qp);
    // For example, QP 28 gives 0x8000 + (0x500 | 0x1C) = 0x851C.
    EXPECT_EQ(model_.Peek(0x1000), 0x8000u + (5u << 8 | qp));
    EXPECT_EQ(shadow_[8], (352u / 16) << 8 | 288u / 16);
  }
}

// The bit count from 0x1004 is capped at 0x300000, so 0x400000 reads as 0x300000 while 1234 passes
// unchanged. The two statistics come from 0x1010 and 0x1008 as they are.
TEST_F(EncoderRegisters, TheResultIsCappedAtTheChipsMostBits) {
  model_.Poke(0x1004, 0x400000);
  model_.Poke(0x1010, 7);
  model_.Poke(0x1008, 9);
  EncoderResult r = ReadEncoderResult(regs_);
  EXPECT_EQ(r.bits, 0x300000u);
  EXPECT_EQ(r.statisticA, 7u);
  EXPECT_EQ(r.statisticB, 9u);
  model_.Poke(0x1004, 1234);
  EXPECT_EQ(ReadEncoderResult(regs_).bits, 1234u);
}

struct ScalerCase {
  const char* name;
  ULONG mainW, mainH, subW, subH, sub, mainEnabled;
  ULONG channel;
  ULONG options;
  ULONG want04;
  ULONG want200;  // bits 1 and 4-8 of 0x200 (the others stay)
};

TEST_F(EncoderRegisters, TheScalerModeFollowsThePictureSizes) {
  // The internal decoder's set-up gives channel 0 a picture; channel 10's
  // input is off at its decoder (0x52, bank 2) and gives none.
  model_.SetIndirectRegister(0x1E4, 0xC8);
  // Switches channel 10's input off at its decoder, so that channel has no picture while channel 0
  // does.
  model_.SetDecoderRegister(0x52, 0x20, 0);
  const ScalerCase cases[] = {
      {"main 352x288", 352, 288, 0, 0, 0, 1, 0, 0, 0x1F, 0},
      {"main 352x144", 352, 144, 0, 0, 0, 1, 0, 0, 0x5F, 0},
      {"main 176x144", 176, 144, 0, 0, 0, 1, 0, 0, 0x1F, 0x150},
      {"main 176x72", 176, 72, 0, 0, 0, 1, 0, 0, 0x5F, 0},
      {"main 704x240", 704, 240, 0, 0, 0, 1, 0, 0, 0xDF, 0},
      {"main 720x576, option bit 9 clear", 720, 576, 0, 0, 0, 1, 0, 1u << 8, 0x5F, 0},
      {"main 704x480, bit 9 alone", 704, 480, 0, 0, 0, 1, 0, 1u << 9, 0x5F, 0x2},
      {"main 704x576, bits 8 and 9, a channel with a picture", 704, 576, 0, 0, 0, 1, 0, 3u << 8, 0x5F, 0x2},
      {"main 704x576, bits 8 and 9, a channel without", 704, 576, 0, 0, 0, 1, 10, 3u << 8, 0x5F, 0},
      {"main 88x72", 88, 72, 0, 0, 0, 1, 0, 0, 0x5F, 0},
      {"sub 176x144 from 704x576", 704, 576, 176, 144, 1, 1, 0, 0, 0x5F, 0x1A0},
      {"sub 176x144 from 352x288", 352, 288, 176, 144, 1, 1, 0, 0, 0x1F, 0x150},
      {"sub 352x120 from 704x240", 704, 240, 352, 120, 1, 1, 0, 0, 0xDF, 0x150},
      {"sub from 176x144", 176, 144, 88, 72, 1, 1, 0, 0, 0x1F, 0x150},
      {"sub from 352x120", 352, 120, 88, 60, 1, 1, 0, 0, 0x1F, 0x150},
      {"sub 360x120 from 720x576", 720, 576, 360, 120, 1, 1, 0, 0, 0x5F, 0x190},
      {"sub 704x576 from 704x576", 704, 576, 704, 576, 1, 1, 0, 0, 0x5F, 0},
      {"sub 352x288 alone", 0, 0, 352, 288, 1, 0, 0, 0, 0x1F, 0},
      {"sub 720x240 alone", 0, 0, 720, 240, 1, 0, 0, 0, 0xDF, 0},
      {"sub 352x144 alone", 0, 0, 352, 144, 1, 0, 0, 0, 0xDF, 0x150},
      {"sub 176x120 alone", 0, 0, 176, 120, 1, 0, 0, 0, 0x1F, 0x150},
      {"sub 88x72 alone", 0, 0, 88, 72, 1, 0, 0, 0, 0x1F, 0x1A0},
  };
  // Bit 1 and bits 4 to 8 of 0x200, the only bits SetupScaler may change.
  constexpr ULONG kScalerBits = 0x1F2;
  for (const ScalerCase& c : cases) {
    SCOPED_TRACE(c.name);
    model_.Poke(0x20000, c.options);
    model_.Poke(0x200, 0x1FF | 0x400);  // every scaler bit set before, plus others
    SetupScaler(regs_, c.mainW, c.mainH, c.subW, c.subH, c.sub, c.channel, c.mainEnabled);
    EXPECT_EQ(model_.Peek(0x04), c.want04);
    EXPECT_EQ(model_.Peek(0x200) & kScalerBits, c.want200);
    EXPECT_EQ(model_.Peek(0x200) & ~kScalerBits, 0x40Du) << "the other bits stay";
  }
}

// The channel selector 0xE08 and the register it selects, 0xEE0, are read as
// one access of the port, so that another user of the selector (the preview
// path does the same) cannot come between them.
TEST_F(EncoderRegisters, TheScalersSelectorAndItsAnswerAreOneAccess) {
  // The same set-up as the scaler test, with option bits 8 and 9 set. With these, a 704x576 main
  // picture on channel 0 must set bit 1 of 0x200.
  model_.SetIndirectRegister(0x1E4, 0xC8);  // channel 0 has a picture, channel 10 none
  model_.SetDecoderRegister(0x52, 0x20, 0);
  model_.Poke(0x20000, 3u << 8);
  std::atomic<bool> stop{false};
  std::atomic<int> wrongAnswers{0};
  // Repeatedly selects channel 10, which has no picture, and reads its answer. A nonzero answer
  // means channel 0's selection got between the write and the read.
  std::thread other([&] {
    while (!stop.load()) {
      if (WriteThenReadIndirectRegister(regs_, 0xE08, 10, 0xEE0) != 0) ++wrongAnswers;
    }
  });
  int wrong = 0;
  for (int i = 0; i < 5000; ++i) {
    SetupScaler(regs_, 704, 576, 0, 0, 0, 0, 1);
    // A cleared bit 1 means SetupScaler read channel 10's answer instead of channel 0's.
    wrong += (model_.Peek(0x200) & 2) == 0;
  }
  stop = true;
  other.join();
  EXPECT_EQ(wrong, 0) << "channel 0's answer was channel 10's";
  EXPECT_EQ(wrongAnswers.load(), 0);
}

// Channel bits in 0x28 follow each SetCaptureEnable call. Bit 2 of shadow_[2] stays set while any
// channel is on and clears only when the last one goes off.
TEST_F(EncoderRegisters, TheSmallOperationsKeepTheirShadowWords) {
  SetCaptureEnable(regs_, shadow_, 3, true);
  SetCaptureEnable(regs_, shadow_, 9, true);
  EXPECT_EQ(model_.Peek(0x28), 1u << 3 | 1u << 9);
  EXPECT_EQ(shadow_[2] & 4, 4u);
  SetCaptureEnable(regs_, shadow_, 3, false);
  EXPECT_EQ(shadow_[2] & 4, 4u) << "a channel is still on";
  SetCaptureEnable(regs_, shadow_, 9, false);
  EXPECT_EQ(model_.Peek(0x28), 0u);
  EXPECT_EQ(shadow_[2] & 4, 0u);
  // Channel 16 is out of range: nothing is written, and shadow_[1] stays zero.
  SetCaptureEnable(regs_, shadow_, 16, true);
  EXPECT_EQ(shadow_[1], 0u) << "no channel 16";

  // Mode 2 clears bit 12 of 0x20 and also zeroes shadow_[5], which starts at 9 here; mode 7 sets
  // bit 12.
  shadow_[5] = 9;
  SetResolutionMode(regs_, shadow_, 0, 2);
  EXPECT_EQ(model_.Peek(0x20) & (1u << 12), 0u);
  EXPECT_EQ(shadow_[5], 0u);
  SetResolutionMode(regs_, shadow_, 0, 7);
  EXPECT_EQ(model_.Peek(0x20) & (1u << 12), 1u << 12);

  // Bit 3 of the enable register 0x18004 and of shadow_[0] follow the flag.
  SetInterruptBit3(regs_, &shadow_[0], true);
  EXPECT_EQ(model_.MmioRead(0x18004), 8u);
  SetInterruptBit3(regs_, &shadow_[0], false);
  EXPECT_EQ(shadow_[0], 0u);

  // Channel 2's field sits at bit 4 of shadow_[6] and register 0x10, and the value 7 is stored
  // there as 3. The getter returns a different value: the buffer being filled.
  SetChannelBufferField(regs_, shadow_, 2, 7);
  EXPECT_EQ(shadow_[6], 3u << 4);
  EXPECT_EQ(model_.MmioRead(0x10), 3u << 4) << "channel 2's last completed buffer";
  EXPECT_EQ(GetChannelBufferField(regs_, 2), 0u) << "the buffer being filled";
}

}  // namespace
}  // namespace capdrv
