// The card's own activity on a virtual clock: nothing before the clock
// set-up; then the tick every 4 ms, capture at the standard its decoder gives
// with the buffer fields and chip times, a test's pictures in the buffers,
// the audio slots with their check word and interrupt bits, and the encoder
// cores' microcode check.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "card_activity_fixture.h"
#include "driver/images/chip_images.h"
#include "platform/kernel/memory.h"
#include "platform/win32/thread.h"
#include "platform/win32/waitable.h"
#include "zorv_le.h"

namespace cardmodel {
namespace {

TEST_F(CardActivity, NothingRunsBeforeTheClocksAreSetUp) {
  InternalDecoder(true);
  Capture(0xFFFF);
  Write(0x8018, 0xD171);
  Write(0x801C, 0xD);  // without 0x8020 and 0x8024
  clock_.AdvanceMs(1000);
  EXPECT_FALSE(card_->ClocksRunning());
  EXPECT_EQ(card_->Ticks(), 0u);
  EXPECT_EQ(card_->CapturedFrames(0), 0u);
  EXPECT_EQ(Read(0x18000), 0u);
  StartClocks();
  EXPECT_TRUE(card_->ClocksRunning());
  clock_.AdvanceMs(10000);
  EXPECT_EQ(card_->Ticks(), 2500u) << "status bit 6 every 4 ms";
  EXPECT_EQ(Read(0x18000) & 0x40, 0x40u);
  EXPECT_FALSE(card_->InterruptAsserted()) << "the tick is masked while 0x18004 bit 6 is clear";
  EXPECT_EQ(card_->CapturedFrames(0), 250u);
  EXPECT_EQ(Read(0x1806C), 10000u) << "the chip's time in ms since its clocks started";
}

// The card's thread and a thread that reads the card wake at one instant of
// the clock and may run in either order: a read at a tick's instant finds
// that tick raised, every time, also as the first access of a run.
TEST_F(CardActivity, AReadAtATicksInstantFindsItsTickRaised) {
  StartClocks();
  for (const bool inRun : {false, true}) {
    int missed = 0;
    uint64_t ticks0 = 0;
    uint64_t ticks = 0;
    {
      plat::Thread reader([&] {
        Read(0x18000);  // what is due at this instant done
        ticks0 = card_->Ticks();
        for (int round = 0; round < 200; ++round) {
          Write(0x18000, CardModel::kTickBit);  // acknowledged
          plat::Sleep(4);                       // to the next tick's instant
          std::unique_ptr<kernel::RegisterRun> run;
          if (inRun) run = std::make_unique<kernel::RegisterRun>(regs_);
          missed += (Read(0x18000) & CardModel::kTickBit) == 0;
        }
        ticks = card_->Ticks();
        return 0u;
      });
      clock_.SetAutoAdvance(true);
      reader.Join();
      clock_.SetAutoAdvance(false);
    }
    EXPECT_EQ(missed, 0) << (inRun ? "in a run" : "alone");
    EXPECT_EQ(ticks - ticks0, 200u) << (inRun ? "in a run" : "alone");
  }
}

// A run holds the card for its thread: another thread's access waits for its
// end, and each access of the run is served and counted as its own.
TEST_F(CardActivity, ARunKeepsOtherAccessesOutUntilItsEnd) {
  const uint64_t accesses0 = card_->Accesses();
  std::atomic<bool> otherDone{false};
  std::thread other;
  {
    kernel::RegisterRun run(regs_);
    Write(0x44, 0x1234);
    other = std::thread([&] {
      EXPECT_EQ(Read(0x44), 0x5678u) << "the other access came inside the run";
      otherDone = true;
    });
    for (int i = 0; i < 20000 && !otherDone.load(); ++i) std::this_thread::yield();
    EXPECT_FALSE(otherDone.load());
    EXPECT_EQ(Read(0x44), 0x1234u);
    Write(0x44, 0x5678);
  }
  other.join();
  EXPECT_EQ(card_->Accesses() - accesses0, 4u);
}

TEST_F(CardActivity, EachChannelCapturesAtTheRateItsDecoderGives) {
  StartClocks();
  InternalDecoder(false);                      // channels 0-3: 525 lines
  card_->SetDecoderRegister(0x50, 0x10, 0x82);  // channel 5: 625 lines
  card_->SetDecoderRegister(0x50, 0x20, 0x81);  // channel 6: 525 lines
  card_->SetDecoderRegister(0x50, 0x30, 0x02);  // channel 7: its input is off
  Capture(0xFFFF);
  clock_.AdvanceMs(10000);
  EXPECT_EQ(card_->CapturedFrames(1), 300u);
  EXPECT_EQ(card_->CapturedFrames(5), 250u);
  EXPECT_EQ(card_->CapturedFrames(6), 300u);
  EXPECT_EQ(card_->CapturedFrames(4), 250u) << "bank 0 as it comes up: 625 lines";
  EXPECT_EQ(card_->CapturedFrames(7), 0u);
  EXPECT_EQ(card_->CapturedFrames(12), 0u) << "no decoder at 0x54 on this board";

  // The standard changes on channel 1: from then on 25 frames a second.
  InternalDecoder(true);
  clock_.AdvanceMs(1000);
  EXPECT_EQ(card_->CapturedFrames(1), 325u);
  // Capture off: the fields stand still.
  Capture(0);
  clock_.AdvanceMs(1000);
  EXPECT_EQ(card_->CapturedFrames(1), 325u);
}

// A board with all three external decoders.
class CardActivitySixteenInputs : public CardActivity {
 protected:
  CardActivitySixteenInputs() : CardActivity(CardConfig{}) {}
};

TEST_F(CardActivitySixteenInputs, TheFieldsAndChipTimesFollowTheBuffers) {
  StartClocks();
  clock_.AdvanceMs(1000);
  InternalDecoder(true);
  card_->SetDecoderRegister(0x52, 0x30, 0x82);  // channel 11
  Write(0x10, 2u << (2 * 3));                   // channel 3's last completed buffer: 2
  Capture(1u << 3 | 1u << 11);
  EXPECT_EQ(Filling(3), 3u) << "filling starts after the last completed buffer";
  EXPECT_EQ(Done(3), 2u);
  for (int n = 1; n <= 6; ++n) {
    clock_.AdvanceMs(40);
    const ULONG done = (2 + n) % 4;
    EXPECT_EQ(Done(3), done) << n;
    EXPECT_EQ(Filling(3), (done + 1) % 4) << n;
    EXPECT_EQ(card_->Peek(0xC00 + 16 * 3 + 4 * done), 1000u + 40 * n) << "its chip time, low 16 bits";
    EXPECT_EQ(Filling(11), (Done(11) + 1) % 4);
  }
  EXPECT_EQ(Read(0x3C), Read(0x38) >> 16) << "channels 8-15 again in 0x3C's low half";
  EXPECT_EQ(card_->CapturedFrames(11), 6u);
}

TEST_F(CardActivity, AFedPictureIsInTheBufferItWasCapturedInto) {
  StartClocks();
  InternalDecoder(true);
  Capture(1u << 2);
  clock_.AdvanceMs(40);
  const ULONG first = Done(2);
  InputPicture pattern = card_->InputBuffer(2, static_cast<int>(first));
  EXPECT_EQ(pattern.height, 576);
  EXPECT_EQ(pattern, MovingPattern(2, 0, 720, 576));

  auto fed = std::make_shared<InputPicture>(720, 576);
  for (size_t i = 0; i < fed->data.size(); ++i) fed->data[i] = static_cast<uint8_t>(i * 7);
  card_->FeedPicture(2, fed);
  clock_.AdvanceMs(40);
  const ULONG second = Done(2);
  EXPECT_NE(second, first);
  EXPECT_EQ(card_->InputBuffer(2, static_cast<int>(second)), *fed);
  EXPECT_EQ(card_->InputBuffer(2, static_cast<int>(first)), pattern) << "the earlier buffer keeps its frame";
  card_->FeedPicture(2, nullptr);
  clock_.AdvanceMs(40);
  EXPECT_EQ(card_->InputBuffer(2, static_cast<int>(Done(2))), MovingPattern(2, 2, 720, 576));
}

TEST_F(CardActivity, AudioSlotsCarryTheirCheckWordAndRaiseBitEightWhileAChannelBitIsSet) {
  void* area = kernel::MmAllocateContiguousMemorySpecifyCache(
      32 * 512, kernel::MakeLargeInteger(0), kernel::MakeLargeInteger(0xFFFFFFFF), kernel::MakeLargeInteger(0),
      kernel::MmCached);
  ASSERT_NE(area, nullptr);
  const auto base = static_cast<ULONG>(kernel::MmGetPhysicalAddress(area).QuadPart);
  auto* bytes = static_cast<uint8_t*>(area);
  for (ULONG port = 0; port < 4; ++port) {
    Write(0x180A0 + 8 * port, base + 512 * 4 * port);
    Write(0x180A4 + 8 * port, base + 512 * (16 + 4 * port));
  }
  StartClocks();
  Write(0x404C, 1u << 5 | 1u << 6);
  Write(0x400C, 1u << 5);  // channel 6 fills its slots but raises nothing
  EXPECT_EQ((Read(0x18010) >> 21) & 1, 0u);
  clock_.Advance(31'500'000);
  EXPECT_EQ(card_->AudioSlotsWritten(5), 1u);
  EXPECT_EQ(Read(0x18008), 1u << 21);
  EXPECT_EQ(Read(0x18000) & 0x100, 0x100u);
  EXPECT_TRUE(card_->InterruptAsserted()) << "audio needs no enable bit";
  EXPECT_EQ((Read(0x18010) >> 21) & 1, 1u) << "now filling the second slot";
  const uint8_t* slot = bytes + 512 * 5;  // first slot of channel 5: port 1, place 1
  ULONG check = 0;
  for (int w = 0; w < 96; ++w) check ^= zorv::LoadLE32(slot + 4 * w);
  EXPECT_EQ(zorv::LoadLE32(slot + 504), check);
  EXPECT_NE(check, 0u);
  // Acknowledging the status bit alone leaves it raised while the channel bit is.
  Write(0x18000, 0x100);
  EXPECT_EQ(Read(0x18000) & 0x100, 0x100u);
  Write(0x18008, 1u << 21);
  EXPECT_EQ(Read(0x18000) & 0x100, 0u);
  clock_.Advance(31'500'000);
  EXPECT_EQ(card_->AudioSlotsWritten(5), 2u);
  const uint8_t* second = bytes + 512 * (16 + 5);
  ULONG check2 = 0;
  for (int w = 0; w < 96; ++w) check2 ^= zorv::LoadLE32(second + 4 * w);
  EXPECT_EQ(zorv::LoadLE32(second + 504), check2);
  EXPECT_EQ(card_->AudioSlotsWritten(6), 2u);
  EXPECT_EQ(Read(0x18008) & (1u << 22), 0u);
  EXPECT_EQ(card_->DmaFaults(), 0u);
  kernel::MmFreeContiguousMemory(area);
}

TEST_F(CardActivity, TheEncoderCoresNeedBothMicrocodeImagesWhole) {
  auto load = [&](size_t corruptFirst, size_t corruptSecond) {
    Write(0x14, 0);
    Write(0x101C, 1);
    for (size_t i = 0; i < capdrv::images::kFirstMicrocodeWords; ++i) {
      Write(0x2000 + static_cast<ULONG>(4 * i), capdrv::images::kFirstMicrocode[i] ^ (i == corruptFirst));
    }
    Write(0x101C, 0);
    Write(0x30, 0x80);
    for (size_t i = 0; i < capdrv::images::kSecondMicrocodeWords; ++i) {
      Write(0x80000 + 0x2000 + static_cast<ULONG>(4 * i), capdrv::images::kSecondMicrocode[i] ^ (i == corruptSecond));
    }
    Write(0x30, 0);
    Write(0x14, 8);
  };
  const size_t none = ~size_t{0};
  load(none, none);
  EXPECT_TRUE(card_->EncoderReady());
  load(17, none);
  EXPECT_FALSE(card_->FirstMicrocodeWhole());
  EXPECT_FALSE(card_->EncoderReady());
  load(none, 2047);
  EXPECT_TRUE(card_->FirstMicrocodeWhole());
  EXPECT_FALSE(card_->SecondMicrocodeWhole());
  EXPECT_FALSE(card_->EncoderReady());
  load(none, none);
  EXPECT_TRUE(card_->EncoderReady());
  Write(0x14, 0);
  EXPECT_FALSE(card_->EncoderReady()) << "the cores stop with bit 3";
}

}  // namespace
}  // namespace cardmodel
