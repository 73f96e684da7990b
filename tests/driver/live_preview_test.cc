// The preview on an opened card, through the live path's routines: the
// preview port registers a layout and the channels' sizes give, the DMA
// started only for the channels that keep a picture of their own, the
// pictures the card writes and the records that name them, the chroma move
// of the half-line sizes, and the order in which one tick takes its channels.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "opened_card_test.h"
#include "cardmodel/preview_dma.h"
#include "driver/chip_access.h"
#include "driver/live/live_paths.h"
#include "support/wait_until.h"

namespace capdrv::testing {
namespace {

using zorv::testing::WaitUntil;

class LivePreview : public OpenedCardTest {
 protected:
  void SetUp() override {
    OpenedCardTest::SetUp();
    ResetLiveRecords(ext_);
    for (ULONG c = 0; c < kChannels; ++c) {
      ext_->VideoInput[c].Standard = kStandard625;
      ext_->VideoInput[c].SampleRate = 8000;
    }
  }
  void Preview(ULONG c, ULONG sizeCode, ULONG delivery = 1) {
    ext_->PreviewConfig[c].Enabled = 1;
    ext_->PreviewConfig[c].SizeCode = sizeCode;
    ext_->PreviewConfig[c].DeliveryMode = delivery;
  }
  ULONG Reg(ULONG offset) { return ReadRegister(ext_->Registers, offset); }
  ZORV_LIVE_RECORD PreviewRecord(ULONG c) {
    KIRQL old;
    KeAcquireSpinLock(&ext_->ConfigLock, &old);
    ZORV_LIVE_RECORD r = ext_->Live.Preview[c];
    KeReleaseSpinLock(&ext_->ConfigLock, old);
    return r;
  }
  // Port p shows channel 4p + k at position k.
  static ZORV_PORT_LAYOUT FourAPort(ULONG mode = 0) {
    ZORV_PORT_LAYOUT layout{};
    for (int p = 0; p < kInputPorts; ++p) {
      for (int k = 0; k < kPortPositions; ++k) layout.Port[p].Word[1 + k] = static_cast<ULONG>(4 * p + k);
      layout.Port[p].Word[9] = mode;
    }
    return layout;
  }
};

TEST_F(LivePreview, TheLayoutAndTheSizesProgramThePreviewPorts) {
  Preview(0, 6);
  Preview(2, 3);
  Preview(5, 5);
  Preview(10, 1);
  Preview(13, 7, 2);  // live audio only: no preview DMA
  ZORV_PORT_LAYOUT layout = FourAPort();
  layout.Port[0].Word[9] = 1;   // one channel in the port's picture: channel 0
  layout.Port[1].Word[9] = 1;   // channel 4, its preview off
  layout.Port[2].Word[9] = 3;
  layout.Port[3].Word[9] = 5;
  layout.Port[1].Word[5] = 0x00400020;
  layout.Port[0].Word[19] = 1;  // a second output for port 0
  layout.Port[0].Word[11] = 1;
  layout.Port[0].Word[3] = 5;   // its size from channel 5
  ext_->PreviewLayout = layout;
  ProgramStoredPreviewLayout(ext_);
  EXPECT_EQ(Reg(0xC008), 1u << 2 | 1u << 5 | 1u << 10) << "codes 3, 5 and 1 reduce; 6 and 7 do not";
  EXPECT_EQ(Reg(0xC020), 3u << 4);
  EXPECT_EQ(Reg(0xC024), 1u << 4);
  EXPECT_EQ(Reg(0xC014), 0x318u);
  EXPECT_EQ(Reg(0xC200), 0x3510u) << "port 0's channels, channel 5 at its position 2";
  EXPECT_EQ(Reg(0xC20C), 0xFEDCu);
  EXPECT_EQ(Reg(0xC100 + 32), 0x20u);
  EXPECT_EQ(Reg(0xC104 + 32), 0x40u);
  // 0x18044: port 0 mode 1 with code 6 (2, bit 8 clear); port 2 mode 3
  // (bit 10); port 3 mode 5 (bit 6, bit 11); port 0's second output by
  // channel 5's code 5 (0xE000); 625 lines (bit 12 clear).
  EXPECT_EQ(Reg(0x18044), 2u | 1u << 10 | 1u << 6 | 1u << 11 | 0xE000u);
  EXPECT_EQ(Reg(0x18040), 1u);
  EXPECT_EQ(Reg(0xC004), 1u << 0 | 1u << 2 | 1u << 5 | 1u << 10);
  EXPECT_EQ(Reg(0x18004) & 0x10, 0x10u) << "the DMA on";
  EXPECT_EQ(static_cast<ULONG>(ext_->Live.PreviewEnabled), Reg(0xC004));
  EXPECT_EQ(PreviewRecord(2).Size, 352u | 288u << 16);
  EXPECT_EQ(PreviewRecord(13).Size, 720u | 576u << 16);
  for (ULONG c = 0; c < kChannels; ++c) {
    EXPECT_EQ(Reg(0x18100 + 8 * c), static_cast<ULONG>(ext_->PreviewBufferPhysical[0][c].QuadPart));
    EXPECT_EQ(Reg(0x18104 + 8 * c), static_cast<ULONG>(ext_->PreviewBufferPhysical[1][c].QuadPart));
  }

  // A port in mode 1 that shows four channels previews its first position's only.
  for (ULONG c = 0; c < kChannels; ++c) Preview(c, 6);
  layout = FourAPort(1);
  layout.Port[1].Word[23] = 4;
  layout.Port[2].Word[9] = 3;
  layout.Port[2].Word[23] = 3;
  ProgramPreviewLayout(&layout, ext_);
  EXPECT_EQ(Reg(0xC004), 0xFFFFu & ~(0xEu << 4) & ~(0xCu << 8));
  // Nothing to preview: the DMA off and its idle register cleared.
  for (ULONG c = 0; c < kChannels; ++c) ext_->PreviewConfig[c].Enabled = 0;
  card_->Model().Poke(0xC028, 7);
  ProgramPreviewLayout(&layout, ext_);
  EXPECT_EQ(Reg(0xC004), 0u);
  EXPECT_EQ(Reg(0xC028), 0u);
  EXPECT_EQ(Reg(0x18004) & 0x10, 0u);
}

TEST_F(LivePreview, In525LinesTheWindowsAndRecordSizesFollowTheStandard) {
  for (ULONG c = 0; c < kChannels; ++c) ext_->VideoInput[c].Standard = kStandard525;
  Preview(3, 4);
  ZORV_PORT_LAYOUT layout = FourAPort();
  ProgramPreviewLayout(&layout, ext_);
  EXPECT_EQ(Reg(0xC014), 0x3BDu);
  EXPECT_EQ(Reg(0x18044) & (1u << 12), 1u << 12);
  EXPECT_EQ(PreviewRecord(3).Size, 704u | 240u << 16);
  // Its preview off, the record keeps the standard last used.
  ext_->PreviewConfig[3].Enabled = 0;
  ext_->VideoInput[3].Standard = kStandard625;
  ProgramPreviewLayout(&layout, ext_);
  EXPECT_EQ(PreviewRecord(3).Size, 704u | 240u << 16);
  EXPECT_EQ(PreviewRecord(4).Size, 88u | 72u << 16) << "never enabled: 625 lines";
}

TEST_F(LivePreview, AHalfLinePictureHasItsChromaMovedBehindItsLuma) {
  std::vector<UCHAR> buffer(622080);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<UCHAR>(i / 1000);
  const std::vector<UCHAR> before = buffer;
  Preview(6, 5);
  InterlockedOr(&ext_->Live.PreviewEnabled, 1 << 6);
  ext_->PreviewConfig[6].SizeCode = 5;
  OnPreviewFrame(6, reinterpret_cast<void*>(uintptr_t{0x12340000}), buffer.data(), 4321, ext_);
  EXPECT_EQ(std::memcmp(buffer.data() + 207360, before.data() + 414720, 103680), 0);
  EXPECT_EQ(std::memcmp(buffer.data(), before.data(), 207360), 0);
  EXPECT_EQ(std::memcmp(buffer.data() + 311040, before.data() + 311040, 622080 - 311040), 0);
  const ZORV_LIVE_RECORD r = PreviewRecord(6);
  EXPECT_EQ(r.UserAddress, 0x12340000u);
  EXPECT_EQ(r.Milliseconds, 4321u);
  EXPECT_EQ(r.Count, 1u);
  EXPECT_EQ(r.Channel, 6u);
  EXPECT_EQ(r.Source & 0xFFFF, 4u);
  EXPECT_EQ(ext_->Live.PreviewReady, 1 << 6) << "no reader waits: the record waits";
  // A channel whose preview is not on makes no record.
  OnPreviewFrame(7, nullptr, buffer.data(), 4400, ext_);
  EXPECT_EQ(PreviewRecord(7).Count, 0u);
}

TEST_F(LivePreview, OneTickTakesItsChannelsLowestFirst) {
  std::vector<ULONG> acks;
  card_->Model().SetWriteObserver([&](uint32_t offset, uint32_t value) {
    if (offset == 0x8814) acks.push_back(value);
  });
  KIRQL old;
  KeAcquireSpinLock(&ext_->TickLock, &old);  // no tick of the card's in between
  card_->Model().RaiseChannelBits(1u << 9 | 1u << 1);
  PreviewTick(ext_, 100);
  KeReleaseSpinLock(&ext_->TickLock, old);
  card_->Model().SetWriteObserver(nullptr);
  EXPECT_EQ(acks, (std::vector<ULONG>{1u << 6, 1u << 14}));
  EXPECT_EQ(Reg(0x18008) & 0xFFFF, 0u) << "both acknowledged";
  EXPECT_EQ(ext_->InterruptCounters[CounterPreview(1)], 1u);
  EXPECT_EQ(ext_->InterruptCounters[CounterPreview(9)], 1u);
}

struct Shown {
  ULONG sizeCode;
  int width, height;
  bool chromaAfterDoubleLuma;  // as the card writes it, before the driver moves it
};

// A picture fed into channel 0 comes back in its preview buffer, in the
// size asked for, and the record names the buffer.
TEST_F(LivePreview, TheFedPictureReachesThePreviewBufferTheRecordNames) {
  auto fed = std::make_shared<cardmodel::InputPicture>(720, 576);
  for (size_t i = 0; i < fed->data.size(); ++i) fed->data[i] = static_cast<uint8_t>(i * 7 + i / 720);
  card_->Model().FeedPicture(0, fed);
  const Shown cases[] = {{7, 720, 576, false}, {5, 720, 288, true}, {3, 352, 288, false}, {1, 176, 144, false}};
  for (const Shown& k : cases) {
    SCOPED_TRACE(k.sizeCode);
    Preview(0, k.sizeCode);
    ZORV_PORT_LAYOUT layout = FourAPort(1);
    ProgramPreviewLayout(&layout, ext_);
    const ULONG seen = PreviewRecord(0).Count;
    ASSERT_TRUE(WaitUntil([&] { return PreviewRecord(0).Count >= seen + 2; })) << "pictures come";
    KIRQL old;
    KeAcquireSpinLock(&ext_->TickLock, &old);  // the tick takes no newer picture meanwhile
    const ZORV_LIVE_RECORD r = PreviewRecord(0);
    EXPECT_EQ(r.Size, static_cast<ULONG>(k.width) | static_cast<ULONG>(k.height) << 16);
    EXPECT_TRUE(r.UserAddress == reinterpret_cast<uintptr_t>(ext_->PreviewBufferUser[0][0]) ||
                r.UserAddress == reinterpret_cast<uintptr_t>(ext_->PreviewBufferUser[1][0]));
    EXPECT_EQ(r.Signal, 1u) << "the channel's decoder has a picture";
    const cardmodel::PreviewShape shape{k.width, k.height, k.chromaAfterDoubleLuma};
    const std::vector<uint8_t> want = cardmodel::PreviewDma::Bytes(*fed, shape);
    const size_t luma = static_cast<size_t>(k.width) * k.height;
    const auto* got = reinterpret_cast<const uint8_t*>(uintptr_t{r.UserAddress});
    EXPECT_EQ(std::memcmp(got, want.data(), luma), 0) << "the luma";
    const size_t chromaAt = k.chromaAfterDoubleLuma ? 2 * luma : luma;
    EXPECT_EQ(std::memcmp(got + luma, want.data() + chromaAt, luma / 2), 0) << "the chroma right after it";
    if (k.sizeCode == 7) {
      EXPECT_EQ(std::memcmp(got, fed->data.data(), fed->data.size()), 0) << "the fed picture itself";
    }
    KeReleaseSpinLock(&ext_->TickLock, old);
  }
}

}  // namespace
}  // namespace capdrv::testing
