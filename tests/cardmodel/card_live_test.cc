// What the card gives the driver's live paths: audio slots held until the
// release pulse (and audio lost while both are held), check words a test can
// spoil; preview pictures by DMA in the size the preview registers give; the
// status-event registers; the plain view of the tile layout's read pages;
// the motion map of the encoder's chip data; and the write observer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "card_activity_fixture.h"
#include "cardmodel/motion_block.h"
#include "cardmodel/status_events.h"
#include "zorv_le.h"

namespace cardmodel {
namespace {

// Host memory the chip reaches by physical address.
struct HostBuffer {
  explicit HostBuffer(size_t n) : bytes(n) {
    memory = kernel::MmAllocateContiguousMemorySpecifyCache(n, kernel::MakeLargeInteger(0),
                                                           kernel::MakeLargeInteger(0xFFFFFFFF),
                                                           kernel::MakeLargeInteger(0), kernel::MmCached);
    physical = static_cast<ULONG>(kernel::MmGetPhysicalAddress(memory).QuadPart);
  }
  ~HostBuffer() { kernel::MmFreeContiguousMemory(memory); }
  uint8_t* Data() { return static_cast<uint8_t*>(memory); }
  size_t bytes;
  void* memory;
  ULONG physical;
};

// All three external decoders fitted.
class CardLive : public CardActivity {
 protected:
  CardLive() : CardActivity(CardConfig{}) {}
  // Slot k of channel c at 512 x (16k + c) of one 16 KiB area.
  void PlaceAudioSlots(HostBuffer& area) {
    for (ULONG port = 0; port < 4; ++port) {
      Write(0x180A0 + 8 * port, area.physical + 512 * 4 * port);
      Write(0x180A4 + 8 * port, area.physical + 512 * (16 + 4 * port));
    }
  }
  void Pulse() {
    const ULONG v = Read(0x404C);
    Write(0x404C, v | 1u << 17);
    Write(0x404C, v & ~(1u << 17));
  }
  // The indirect port as the driver drives it.
  void IndirectWrite(ULONG address, ULONG value) {
    while (Read(0xB800) & 0x80000000u) {
    }
    Write(0xB804, value);
    Write(0xB800, address | 0x03000000u);
  }
  ULONG IndirectRead(ULONG address) {
    while (Read(0xB800) & 0x80000000u) {
    }
    Write(0xB800, address | 0x02000000u);
    while (Read(0xB800) & 0x80000000u) {
    }
    return Read(0xB804);
  }
};

TEST_F(CardLive, AFinishedSlotIsHeldUntilThePulseAndAudioFindingBothHeldIsLost) {
  HostBuffer area(32 * 512);
  PlaceAudioSlots(area);
  StartClocks();
  Write(0x404C, 1u << 2 | 1u << 9);
  Write(0x400C, 1u << 2 | 1u << 9);
  clock_.Advance(2 * 31'500'000);
  EXPECT_EQ(card_->AudioSlotsWritten(2), 2u) << "both slots, one after the other";
  clock_.Advance(2 * 31'500'000);
  EXPECT_EQ(card_->AudioSlotsWritten(2), 2u) << "both held: nothing more written";
  EXPECT_EQ(card_->AudioSlotsLost(2), 2u);
  Write(0x18008, 0xFFFF0000u);
  Pulse();  // one pulse frees every held slot of every channel
  clock_.Advance(31'500'000);
  EXPECT_EQ(card_->AudioSlotsWritten(2), 3u);
  EXPECT_EQ(card_->AudioSlotsWritten(9), 3u);
  EXPECT_EQ(Read(0x18008), 1u << 18 | 1u << 25);
  clock_.Advance(31'500'000);
  EXPECT_EQ(card_->AudioSlotsWritten(2), 4u) << "the second slot was freed as well";
  // The slot written third is channel 2's first slot, with slot number 2's bytes.
  uint8_t want[512];
  card_->AudioSlotContent(2, 2, want);
  EXPECT_EQ(std::memcmp(area.Data() + 512 * 2, want, 512), 0);

  card_->SpoilAudioCheckWords(1u << 9);
  Pulse();
  clock_.Advance(31'500'000);
  ASSERT_EQ(card_->AudioSlotsWritten(9), 5u);
  const uint8_t* slot = area.Data() + 512 * 9;  // channel 9's first slot again
  ULONG check = 0;
  for (int w = 0; w < 96; ++w) check ^= zorv::LoadLE32(slot + 4 * w);
  EXPECT_NE(zorv::LoadLE32(slot + 504), check) << "a spoiled check word";
  EXPECT_EQ(card_->DmaFaults(), 0u);
}

struct PreviewCase {
  const char* name;
  ULONG reduced;  // bit c of 0xC008
  ULONG scale;    // the channel's two bits of 0xC020 / 0xC024
  ULONG portModes;  // 0x18044
  int width, height;
  bool chromaAfterDoubleLuma;
};

TEST_F(CardLive, EachCapturedPictureGoesIntoThePreviewBufferInTheSizeItsRegistersGive) {
  const int c = 9;  // port 2: bits 4-5 of 0x18044, bits 2-3 of 0xC024
  auto fed = std::make_shared<InputPicture>(720, 576);
  for (size_t i = 0; i < fed->data.size(); ++i) fed->data[i] = static_cast<uint8_t>(i * 13 + i / 720);
  card_->FeedPicture(c, fed);
  card_->SetDecoderRegister(0x52, 0x10, 0x82);  // channel 9's input on, 625 lines
  HostBuffer first(622080), second(622080);
  Write(0x18100 + 8 * c, first.physical);
  Write(0x18104 + 8 * c, second.physical);
  StartClocks();
  Write(0x28, 0xFFFF);
  Write(0xC004, 1u << c);
  clock_.AdvanceMs(40);
  EXPECT_EQ(card_->PreviewsWritten(c), 0u) << "the DMA is off while bit 4 of 0x18004 is clear";
  Write(0x18004, 0x10);

  const PreviewCase cases[] = {
      {"full size", 0, 0, 3u << 4, 720, 576, false},
      {"704 wide", 0, 0, 2u << 4, 704, 576, false},
      {"half the lines", 1, 0, 3u << 4, 720, 288, true},
      {"half size", 1, 3, 0, 352, 288, false},
      {"quarter size", 1, 1, 0, 176, 144, false},
  };
  uint64_t written = 0;
  for (const PreviewCase& k : cases) {
    SCOPED_TRACE(k.name);
    Write(0xC008, k.reduced << c);
    Write(0xC024, k.scale << 2 * (c - 8));
    Write(0x18044, k.portModes);
    const ULONG buffer = (Read(0x18010) >> c) & 1;
    Write(0x18008, 0xFFFF);
    clock_.AdvanceMs(40);
    ASSERT_EQ(card_->PreviewsWritten(c), ++written);
    EXPECT_EQ((Read(0x18010) >> c) & 1, buffer ^ 1) << "the chip moved on to the other buffer";
    EXPECT_EQ(Read(0x18008) & 0xFFFF, 1u << c) << "preview done";
    EXPECT_FALSE(card_->InterruptAsserted()) << "the tick reads it; no interrupt";
    const uint8_t* got = (buffer ? second : first).Data();
    const size_t luma = static_cast<size_t>(k.width) * k.height;
    const size_t chromaAt = k.chromaAfterDoubleLuma ? 2 * luma : luma;
    const size_t chroma = luma / 4;
    const int first704 = k.width <= 704 ? 8 : 0;
    const int step = k.width <= 704 ? 704 / k.width : 1;
    const int rows = 576 / k.height;
    bool same = true;
    for (int y = 0; y < k.height && same; ++y) {
      for (int x = 0; x < k.width && same; ++x) {
        same = got[y * k.width + x] == fed->data[(rows * y) * 720 + first704 + step * x];
      }
    }
    for (int plane = 0; plane < 2 && same; ++plane) {
      const uint8_t* src = fed->data.data() + 720 * 576 + plane * 360 * 288;
      for (int y = 0; y < k.height / 2 && same; ++y) {
        for (int x = 0; x < k.width / 2 && same; ++x) {
          same = got[chromaAt + plane * chroma + y * (k.width / 2) + x] ==
                 src[(rows * y) * 360 + first704 / 2 + step * x];
        }
      }
    }
    EXPECT_TRUE(same) << "every sample from its place in the fed picture";
  }
  Write(0xC004, 0);
  clock_.AdvanceMs(80);
  EXPECT_EQ(card_->PreviewsWritten(c), written) << "channel's bit of 0xC004 clear";
  EXPECT_EQ(card_->DmaFaults(), 0u);
}

TEST_F(CardLive, StatusEventBytesShowInTheirPendingMasksUntilWrittenBack) {
  EXPECT_EQ(Read(0x8838) & 8, 0u);
  card_->RaiseStatusEvent(0xB40, 0x05);
  card_->RaiseStatusEvent(0xB58, 0x80);
  card_->RaiseStatusEvent(0xB88, 0x01);
  EXPECT_EQ(Read(0x8838) & 8, 8u);
  EXPECT_EQ(IndirectRead(0xBC0), 0x41u);
  EXPECT_EQ(IndirectRead(0xBC4), 0x04u);
  EXPECT_EQ(IndirectRead(0xB40), 0x05u);
  IndirectWrite(0xB40, 0x04);  // only the bits written back clear
  EXPECT_EQ(IndirectRead(0xB40), 0x01u);
  IndirectWrite(0xB40, 0x01);
  IndirectWrite(0xB58, 0x80);
  IndirectWrite(0xB88, 0x01);
  EXPECT_EQ(IndirectRead(0xBC0), 0u);
  EXPECT_EQ(IndirectRead(0xBC4), 0u);
  EXPECT_EQ(Read(0x8838) & 8, 0u);
}

TEST_F(CardLive, APlainViewWithBitFourteenShowsThePageValueLess0x3FC0) {
  const uint32_t word = 0x5A5AC3C3;
  card_->WriteChipMemory(uint64_t{66 + 16} * 0x80000 + 0x100, &word, 4);  // page 2 x 9 + 48 + 16
  Write(0x30, 2 * 9 + 0x3FF0 + 16);
  EXPECT_EQ(Read(0x80000 + 0x100), word);
  Write(0x30, 66 + 16);
  EXPECT_EQ(Read(0x80000 + 0x100), word);
  Write(0x30, 0x80);
  Write(0x80000 + 0x40, 7);
  uint32_t back = 0;
  card_->ReadChipMemory(uint64_t{0x80} * 0x80000 + 0x40, &back, 4);
  EXPECT_EQ(back, 7u) << "pages without bit 14 as they were";
}

TEST(MotionBlock, ChangedMacroblocksMapOntoSixteenBySixteenCells) {
  uint8_t map[motion_block::kMapBytes];
  // 44 x 36 macroblocks: (43, 35) is in cell (15, 15); (11, 9) in (4, 4).
  motion_block::StoreChangedMap(44, 36, [](int x, int y) { return (x == 43 && y == 35) || (x == 11 && y == 9); },
                                map);
  uint8_t want[motion_block::kMapBytes] = {};
  want[255 / 8] |= 1u << (255 % 8);
  want[(16 * 4 + 4) / 8] |= 1u << ((16 * 4 + 4) % 8);
  EXPECT_EQ(std::memcmp(map, want, sizeof map), 0);
  motion_block::StoreChangedMap(22, 18, [](int, int) { return true; }, map);
  for (uint8_t b : map) EXPECT_EQ(b, 0xFF) << "a smaller picture still covers every cell";
  EXPECT_EQ(motion_block::WithLatestBlock(0xFFFFFFFF, 13, 1), 0xFFFFF7FFu);
  EXPECT_EQ(motion_block::LatestRegisterOf(13), 0x64u);
}

TEST_F(CardLive, TheWriteObserverSeesEachWrite) {
  std::vector<uint32_t> seen;
  card_->SetWriteObserver([&](uint32_t offset, uint32_t v) {
    if (offset == 0x30) seen.push_back(v);
  });
  Write(0x30, 0xC00F);
  Write(0x34, 1);
  Write(0x30, 2);
  card_->SetWriteObserver(nullptr);
  Write(0x30, 3);
  EXPECT_EQ(seen, (std::vector<uint32_t>{0xC00F, 2}));
}

}  // namespace
}  // namespace cardmodel
