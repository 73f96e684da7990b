// The on-screen display engine on an opened card: the date and time line at
// each new second, as the chip then shows it; switching it off; the bitmap
// windows uploaded when marked and again after a busy engine; pool blocks
// that cannot be had; the descriptors cleared at bring-up.
#include <gtest/gtest.h>

#include "cardmodel/card_stall.h"
#include "osd_fixture.h"
#include "platform/kernel/memory.h"
#include "zorv_le.h"

namespace capdrv::testing {
namespace {

constexpr int kWidth = 704;
constexpr int kLines = 576;
const std::vector<UCHAR> kDefaultTemplate = {1, 4, 5, 6, 8, 10, 11};

class Osd : public OsdCard {
 protected:
  void SetUp() override {
    OsdCard::SetUp();
    for (ULONG c = 0; c < 16; ++c) {
      Ext()->MainConfig[c].Resolution = 6;  // 704 x 576: the large size, full-width layout
      Ext()->SubConfig[c].Resolution = 3;   // 352 x 288: the small size
    }
  }
  std::vector<ULONG> Descriptor(ULONG c, ULONG w, ULONG stream) {
    UCHAR raw[12];
    Model().ReadChipMemory(0x47F000 + 0x800 * stream + 128 * c + 12 * w, raw, sizeof raw);
    return {zorv::LoadLE32(raw), zorv::LoadLE32(raw + 4), zorv::LoadLE32(raw + 8)};
  }
  ULONG Transfers() { return static_cast<ULONG>(Model().WritesTo(kRegPage)); }
};

TEST_F(Osd, TheLineShowsTheLocalTimeAndMovesOnAtTheNextSecond) {
  Switch(2, kOsdMain, 1);
  SetLine(2, kOsdMain, 32, 48, kDefaultTemplate);
  EncodeDone(2);
  cardmodel::InputPicture shown = Shown(2, false, kWidth, kLines);
  EXPECT_EQ(WrongPixels(shown.data.data(), LargeLineMask("20110217Thu 074935", 32, 48, kWidth, kLines)), 0);
  EXPECT_EQ(ReadRegister(Ext()->Registers, kRegOsdShown) & 1, 1u);
  const std::vector<ULONG> d = Descriptor(2, 0, kOsdMain);
  EXPECT_EQ(d[0] & 0x7F, 2u);
  EXPECT_EQ((d[0] >> 7) & 0x7F, 3u);
  EXPECT_EQ(((d[0] >> 14) & 0x7F) + 1, 14u) << "((18 + 1) x 3) / 4 columns";
  EXPECT_EQ(d[0] >> 31, 1u);

  // A second encode within the second draws nothing again.
  const ULONG before = Transfers();
  clock_.AdvanceMs(10);
  EncodeDone(2);
  EXPECT_EQ(Transfers(), before);

  NextSecond();
  EncodeDone(2);
  shown = Shown(2, false, kWidth, kLines);
  EXPECT_EQ(WrongPixels(shown.data.data(), LargeLineMask("20110217Thu 074936", 32, 48, kWidth, kLines)), 0);
}

TEST_F(Osd, EachStreamDrawsItsOwnLineWithItsOwnSizeAndTheLayoutOfItsPort) {
  Switch(5, kOsdMain, 1);
  Switch(5, kOsdSub, 1);
  SetLine(5, kOsdSub, 0, 0, {8, ':', 10});
  EncodeDone(5);
  const std::vector<ULONG> main = Descriptor(5, 0, kOsdMain);
  const std::vector<ULONG> sub = Descriptor(5, 0, kOsdSub);
  EXPECT_EQ(main[0] >> 31, 1u);
  EXPECT_EQ(sub[0] >> 31, 1u) << "the sub stream's line too, in the same second";
  EXPECT_EQ(((main[0] >> 14) & 0x7F) + 1, 14u) << "large size";
  EXPECT_EQ(((sub[0] >> 14) & 0x7F) + 1, 3u) << "small size: ((5 + 7) / 8) x 3 columns";
  EXPECT_EQ(main[2], 0u) << "full width: channel 1's main stream is 704 x 576";
  EXPECT_EQ(sub[2], 1u << 28);
  EXPECT_EQ(main[1] >> 24, (128u + 16 + 3) & 0xFF);
  Ext()->MainConfig[1].Resolution = 3;
  NextSecond();
  EncodeDone(5);
  EXPECT_EQ(Descriptor(5, 0, kOsdMain)[2], 1u << 26) << "reduced once channel 1 is not full height";
  EXPECT_EQ(Descriptor(5, 0, kOsdMain)[1] >> 24, (128u + 16 + 1) & 0xFF);
}

TEST_F(Osd, SwitchedOffTheLineGoesAtTheNextSecondOnceTheEngineTakesIt) {
  Switch(1, kOsdMain, 1);
  EncodeDone(1);
  ASSERT_EQ(Descriptor(1, 0, kOsdMain)[0] >> 31, 1u);
  Switch(1, kOsdMain, 0);
  EXPECT_EQ(Ext()->Osd[kOsdMain].ChangeMask[1] & 1, 1u);
  // The engine is busy through the next second: the line stays marked.
  Model().SetStall(cardmodel::Stall::kTransferBlock, true);
  NextSecond();
  EncodeDone(1);
  EXPECT_EQ(Ext()->Osd[kOsdMain].ChangeMask[1] & 1, 1u) << "not cleared while the line is still shown";
  Model().SetStall(cardmodel::Stall::kTransferBlock, false);
  NextSecond();
  EncodeDone(1);
  EXPECT_EQ(Descriptor(1, 0, kOsdMain), (std::vector<ULONG>{0, 0, 0}));
  EXPECT_EQ(Ext()->Osd[kOsdMain].ChangeMask[1] & 1, 0u);
  cardmodel::InputPicture shown = Shown(1, false, kWidth, kLines);
  EXPECT_EQ(WrongPixels(shown.data.data(), std::vector<bool>(kWidth * kLines, false)), 0);
}

TEST_F(Osd, APoolBlockThatCannotBeHadSkipsThatSecond) {
  Switch(3, kOsdMain, 1);
  FailAllocationAfter(1);
  EncodeDone(3);
  FailAllocationAfter(0);
  EXPECT_EQ(Descriptor(3, 0, kOsdMain)[0], 0u) << "main stream: not drawn";
  // The sub stream's call took the second: the main line waits for the next.
  EncodeDone(3);
  EXPECT_EQ(Descriptor(3, 0, kOsdMain)[0], 0u);
  NextSecond();
  EncodeDone(3);
  EXPECT_EQ(Descriptor(3, 0, kOsdMain)[0] >> 31, 1u);
  for (const LiveAllocation& a : ListLiveAllocations()) {
    EXPECT_NE(a.tag, kTagOsdDrawBands);
    EXPECT_NE(a.tag, kTagOsdDrawBlocks);
  }
}

// A window of the client's: its descriptor and bitmap pieces, each to its target.
void FillWindow(OsdWindowRecord* w, ULONG channel, ULONG window, ULONG format, ULONG length, ULONG base) {
  w->Channel = channel;
  w->Window = window;
  w->Format = format;
  w->DescriptorAddress = 0x47F000 + 128 * channel + 12 * window;
  w->DescriptorPage = w->DescriptorAddress >> 19;
  w->Descriptor[0] = 0x80000000u | 1;  // shown at x16 1, y16 0, one block
  w->Descriptor[1] = 7u << 24;
  w->Descriptor[2] = 0xE0000000u;  // the top three bits are not sent
  for (ULONG k = 0; k < kOsdChunkTargets; ++k) {
    w->Targets[k].Address = base + 0x400 * k;
    w->Targets[k].Page = w->Targets[k].Address >> 19;
  }
  w->DataLength = length;
  for (ULONG i = 0; i < length; ++i) w->Data[i] = static_cast<UCHAR>(i * 7 + window);
}

TEST_F(Osd, BitmapWindowsGoUpPieceByPieceWhenMarkedAndAgainAfterABusyEngine) {
  struct Case {
    ULONG window, format, length;
    std::vector<std::pair<ULONG, ULONG>> pieces;  // (target offset, bytes) of data in order
  };
  const ULONG base = 0x1000000;
  const Case cases[] = {
      {1, 0, 70, {{0, 32}, {0x400, 32}}},                       // the last 6 bytes are not sent
      {2, 1, 130, {{0, 64}, {0x400, 64}}},                      // the last 2 bytes are not sent
      {3, 2, 400, {{0, 64}, {64, 64}, {128, 64}, {192, 64}, {256, 64}, {320, 64}}},
  };
  for (const Case& c : cases) {
    KIRQL old;
    KeAcquireSpinLock(&Ext()->EncoderLock, &old);
    OsdWindowRecord& w = Ext()->Osd[kOsdMain].Window[4][c.window];
    FillWindow(&w, 4, c.window, c.format, c.length, base + 0x100000 * c.window);
    Ext()->Osd[kOsdMain].ChangeMask[4] |= 1u << c.window;
    KeReleaseSpinLock(&Ext()->EncoderLock, old);
  }
  EncodeDone(4);
  for (const Case& c : cases) {
    const OsdWindowRecord& w = Ext()->Osd[kOsdMain].Window[4][c.window];
    EXPECT_EQ(Descriptor(4, c.window, kOsdMain), (std::vector<ULONG>{0x80000001u, 7u << 24, 0}));
    ULONG at = 0;
    for (auto [offset, bytes] : c.pieces) {
      std::vector<UCHAR> got(bytes);
      Model().ReadChipMemory(base + 0x100000 * c.window + offset, got.data(), bytes);
      EXPECT_EQ(got, std::vector<UCHAR>(w.Data + at, w.Data + at + bytes)) << c.window << " @" << offset;
      at += bytes;
    }
    std::vector<UCHAR> after(64);
    Model().ReadChipMemory(base + 0x100000 * c.window + (c.format == 2 ? 0x400 : 0x800), after.data(), 64);
    EXPECT_EQ(after, std::vector<UCHAR>(64, 0)) << "nothing past the whole pieces";
    EXPECT_EQ(ReadRegister(Ext()->Registers, kRegOsdShown) >> c.window & 1, 1u);
  }
  EXPECT_EQ(Ext()->Osd[kOsdMain].ChangeMask[4], 0u);

  // Busy: the window is marked again and goes up whole at a later call.
  KIRQL old;
  KeAcquireSpinLock(&Ext()->EncoderLock, &old);
  OsdWindowRecord& w2 = Ext()->Osd[kOsdMain].Window[4][2];
  for (ULONG i = 0; i < w2.DataLength; ++i) w2.Data[i] ^= 0xFF;
  Ext()->Osd[kOsdMain].ChangeMask[4] |= 1u << 2;
  KeReleaseSpinLock(&Ext()->EncoderLock, old);
  Model().SetStall(cardmodel::Stall::kTransferBlock, true);
  EncodeDone(4);
  EXPECT_EQ(Ext()->Osd[kOsdMain].ChangeMask[4], 1u << 2);
  Model().SetStall(cardmodel::Stall::kTransferBlock, false);
  EncodeDone(4);
  EXPECT_EQ(Ext()->Osd[kOsdMain].ChangeMask[4], 0u);
  std::vector<UCHAR> got(128);
  Model().ReadChipMemory(base + 0x200000, got.data(), 64);
  Model().ReadChipMemory(base + 0x200400, got.data() + 64, 64);
  EXPECT_EQ(got, std::vector<UCHAR>(w2.Data, w2.Data + 128));
}

// The engine takes the window's last piece and then never reports it done:
// the window stays marked, to go up again once the engine answers.
TEST_F(Osd, AWindowWhoseLastTransferNeverCompletesIsUploadedAgain) {
  const ULONG base = 0x1200000;
  {
    KIRQL old;
    KeAcquireSpinLock(&Ext()->EncoderLock, &old);
    FillWindow(&Ext()->Osd[kOsdMain].Window[4][2], 4, 2, 1, 130, base);
    Ext()->Osd[kOsdMain].ChangeMask[4] |= 1u << 2;
    KeReleaseSpinLock(&Ext()->EncoderLock, old);
  }
  // The descriptor, then two 64-byte pieces: the engine hangs on the third start.
  int starts = 0;
  Model().SetWriteObserver([&](uint32_t offset, uint32_t value) {
    if (offset == kMemoryWindowOffset && (value & 0x20000) && (value & 0xFFFF) != 0 && ++starts == 3) {
      Model().SetStall(cardmodel::Stall::kTransferBlock, true);
    }
  });
  EncodeDone(4);
  Model().SetWriteObserver(nullptr);
  EXPECT_EQ(starts, 3);
  EXPECT_EQ(Ext()->Osd[kOsdMain].ChangeMask[4], 1u << 2) << "the last piece was never confirmed";
  Model().SetStall(cardmodel::Stall::kTransferBlock, false);
  EncodeDone(4);
  EXPECT_EQ(Ext()->Osd[kOsdMain].ChangeMask[4], 0u);
  std::vector<UCHAR> got(64);
  Model().ReadChipMemory(base + 0x400, got.data(), 64);
  const UCHAR* data = Ext()->Osd[kOsdMain].Window[4][2].Data;
  EXPECT_EQ(got, std::vector<UCHAR>(data + 64, data + 128));
}

TEST_F(Osd, OpenGivesTheDefaultLineAndBringUpClearsEveryDescriptor) {
  const UCHAR* line = Ext()->Osd[kOsdSub].Window[9][0].Data;
  EXPECT_EQ(std::vector<UCHAR>(line, line + 12), (std::vector<UCHAR>{0, 0, 0, 0, 1, 4, 5, 6, 8, 10, 11, 0}));
  EXPECT_EQ(Ext()->Osd[kOsdMain].Switch[9], 0);
  Switch(0, kOsdMain, 1);
  EncodeDone(0);
  ASSERT_NE(Descriptor(0, 0, kOsdMain)[0], 0u);
  Model().WriteChipMemory(0x47F800 + 128 * 15 + 12 * 7, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 12);
  WriteRegister(Ext()->Registers, kRegPage, 3);
  InitOsdDescriptors(Ext());
  EXPECT_EQ(ReadRegister(Ext()->Registers, kRegPage), 3u) << "the page in view stays";
  EXPECT_EQ(Descriptor(0, 0, kOsdMain), (std::vector<ULONG>{0, 0, 0}));
  EXPECT_EQ(Descriptor(15, 7, kOsdSub), (std::vector<ULONG>{0, 0, 0}));
  EXPECT_EQ(ReadRegister(Ext()->Registers, kRegOsdTable), 0x47Fu);
  EXPECT_EQ(ReadRegister(Ext()->Registers, kRegOsdShown), 0u);
}

TEST_F(Osd, TheEncoderResetMarksTheWindowsTheEnableWordsName) {
  Ext()->Osd[kOsdMain].Enable[6][3] = 1u << 3;
  Ext()->Osd[kOsdSub].Enable[6][5] = 1u << 5;
  MarkOsdForRedraw(Ext(), 6);
  EXPECT_EQ(Ext()->Osd[kOsdMain].ChangeMask[6], 1u << 3);
  EXPECT_EQ(Ext()->Osd[kOsdSub].ChangeMask[6], 1u << 5);
}

}  // namespace
}  // namespace capdrv::testing
