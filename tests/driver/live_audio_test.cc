// Live audio: which channels deliver audio where (the masks and enables the
// settings give), a finished slot's live record and its release, the audio
// unit in the stream ring, a full ring and spoiled check words; then the
// card's audio of 16 channels for 10 s on a virtual clock, every slot reaching
// a client's WAIT_LIVE (through the card's handle) once and in order, and the
// ring's reader as well.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "opened_card_test.h"
#include "driver/chip_access.h"
#include "driver/control/control_codes.h"
#include "driver/interrupts/interrupts.h"
#include "driver/live/live_paths.h"
#include "driver/parked_requests.h"
#include "driver/time_base.h"
#include "platform/clock/clock.h"
#include "platform/clock/virtual_clock.h"
#include "support/card_capture.h"
#include "zorv_le.h"

namespace capdrv::testing {
namespace {

constexpr ULONG kRegAudioOn = 0x404C;
constexpr ULONG kRegAudioInterrupt = 0x400C;
constexpr ULONG kReleaseBit = 1u << 17;

ZORV_LIVE_RECORD ParseLiveRecord(const UCHAR* bytes) {
  ZORV_LIVE_RECORD r;
  auto* words = reinterpret_cast<ULONG*>(&r);
  for (int i = 0; i < kLiveRecordWords; ++i) words[i] = zorv::LoadLE32(bytes + 4 * i);
  return r;
}

// WAIT_LIVE through the card's handle, as a client asks for a record: it
// comes at once when one is ready, else when the next one is made.
std::optional<ZORV_LIVE_RECORD> WaitLive(kernel::DeviceHandle& handle) {
  UCHAR out[kLiveRecordBytes];
  ULONG bytes = 0;
  if (handle.Control(IOCTL_ZORV_WAIT_LIVE, nullptr, 0, out, sizeof out, &bytes) != STATUS_SUCCESS ||
      bytes != sizeof out) {
    return std::nullopt;
  }
  return ParseLiveRecord(out);
}

// The routines on an opened card whose audio interrupts stay off: the test
// alone runs the audio path.
class LiveAudio : public OpenedCardTest {
 protected:
  void SetUp() override {
    OpenedCardTest::SetUp();
    zorv::test::ApplyStartDefaults(ext_);
    ResetLiveRecords(ext_);
    for (ULONG c = 0; c < kChannels; ++c) ext_->VideoInput[c].SampleRate = 8000;
  }
  ULONG Reg(ULONG offset) { return ReadRegister(ext_->Registers, offset); }
  // A slot as the card would write it, its check word right unless spoiled.
  static std::array<UCHAR, kAudioSlotBytes> Slot(UCHAR seed, bool spoiled = false) {
    std::array<UCHAR, kAudioSlotBytes> s{};
    for (size_t i = 0; i < 504; ++i) s[i] = static_cast<UCHAR>(seed + i * 7);
    ULONG check = 0;
    for (int w = 0; w < 96; ++w) check ^= zorv::LoadLE32(s.data() + 4 * w);
    zorv::StoreLE32(s.data() + 504, spoiled ? ~check : check);
    return s;
  }
  // Release pulses seen from now on.
  void CountPulses() {
    Model().SetWriteObserver([this](uint32_t offset, uint32_t value) {
      if (offset == kRegAudioOn && (value & kReleaseBit)) ++pulses_;
    });
  }
  std::atomic<int> pulses_{0};
};

TEST_F(LiveAudio, TheSettingsGiveTheMasksTheAudioEnableAndItsInterrupt) {
  struct Case {
    ULONG previewEnabled, delivery, mainEnable, mainAudio, subEnable, subAudio, audioEnable;
    bool live, inStream;
  };
  const Case cases[] = {
      {1, 2, 0, 0, 0, 0, 1, true, false},   {1, 3, 0, 0, 0, 0, 1, true, false},
      {1, 1, 0, 0, 0, 0, 1, false, false},  {0, 3, 0, 0, 0, 0, 1, false, false},
      {0, 0, 1, 2, 0, 0, 1, false, true},   {0, 0, 1, 1, 0, 0, 1, false, false},
      {0, 0, 0, 2, 0, 0, 1, false, false},  {0, 0, 0, 0, 1, 3, 1, false, true},
      {1, 2, 1, 2, 1, 2, 0, true, true},
  };
  const ULONG c = 6;
  for (const Case& k : cases) {
    ext_->PreviewConfig[c].Enabled = k.previewEnabled;
    ext_->PreviewConfig[c].DeliveryMode = k.delivery;
    ext_->MainConfig[c].Enable = k.mainEnable;
    ext_->MainConfig[c].AudioMode = k.mainAudio;
    ext_->SubConfig[c].Enable = k.subEnable;
    ext_->SubConfig[c].AudioMode = k.subAudio;
    ext_->Stats[c].Word[stats::kAudioEnable] = k.audioEnable;
    KIRQL old;
    KeAcquireSpinLock(&ext_->ConfigLock, &old);
    UpdateChannelDataMasks(ext_, c);
    KeReleaseSpinLock(&ext_->ConfigLock, old);
    SCOPED_TRACE(::testing::Message() << "preview " << k.previewEnabled << " delivery " << k.delivery << " main "
                                    << k.mainEnable << "/" << k.mainAudio << " sub " << k.subEnable << "/"
                                    << k.subAudio);
    const bool interrupt = k.live || k.inStream;
    EXPECT_EQ((ext_->Live.LiveAudio >> c) & 1, k.live ? 1 : 0);
    EXPECT_EQ((ext_->Live.InStreamAudio >> c) & 1, k.inStream ? 1 : 0);
    EXPECT_EQ((Reg(kRegAudioOn) >> c) & 1, k.audioEnable);
    EXPECT_EQ((Reg(kRegAudioInterrupt) >> c) & 1, interrupt ? 1u : 0u);
    EXPECT_EQ((ext_->RegisterShadow[0] >> (8 + c)) & 1, interrupt ? 1u : 0u);
    EXPECT_EQ((Reg(kRegInterruptEnable) >> (8 + c)) & 1, interrupt ? 1u : 0u);
  }
  EXPECT_EQ(ext_->Live.LiveAudio & ~(1 << c), 0) << "no other channel changed";
  // Leave the card's audio off: this test runs the audio path itself.
  ext_->Live.LiveAudio = ext_->Live.InStreamAudio = 0;
  SetAudioInterruptEnable(c, false, ext_);
}

TEST_F(LiveAudio, TwoSlotsWithoutAReaderLeaveTheSecondReadyAndHeldUntilWaitLive) {
  InterlockedOr(&ext_->Live.LiveAudio, 1 << 2);
  CountPulses();
  auto first = Slot(1), second = Slot(2);
  void* firstUser = reinterpret_cast<void*>(uintptr_t{0x1000});
  void* secondUser = reinterpret_cast<void*>(uintptr_t{0x1200});
  OnAudioBuffer(2, 512, first.data(), firstUser, 100, ext_);
  OnAudioBuffer(2, 512, second.data(), secondUser, 131, ext_);
  EXPECT_EQ(ext_->Live.LiveAudioReady, 1 << 2);
  EXPECT_EQ(pulses_.load(), 0) << "the slots stay held while their record waits";

  const std::optional<ZORV_LIVE_RECORD> got = WaitLive(*card_->handle);
  ASSERT_TRUE(got);
  const ZORV_LIVE_RECORD& r = *got;
  EXPECT_EQ(r.Kind & 0xFFFF, kLiveKindAudio);
  EXPECT_EQ(r.Source & 0xFFFF, kLiveSourceAudio);
  EXPECT_EQ(r.Count, 2u);
  EXPECT_EQ(r.Milliseconds, 131u);
  EXPECT_EQ(r.Length, 512u);
  EXPECT_EQ(r.UserAddress, 0x1200u);
  EXPECT_EQ(r.Channel, 2u);
  EXPECT_EQ(pulses_.load(), 1) << "WAIT_LIVE released them";
  EXPECT_EQ(ext_->Live.LiveAudioReady, 0);

  // A parked reader gets the next slot at once, and the slot is released.
  kernel::PendingControl next = card_->handle->ControlAsync(IOCTL_ZORV_WAIT_LIVE, nullptr, 0, kLiveRecordBytes);
  while (!InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&ext_->ParkedRequests[kSlotLive]),
                                            nullptr, nullptr)) {
    std::this_thread::yield();
  }
  OnAudioBuffer(2, 512, first.data(), firstUser, 162, ext_);
  ASSERT_TRUE(next.Wait(kernel::PendingControl::kWaitForever));
  ASSERT_EQ(next.Status(), STATUS_SUCCESS);
  EXPECT_EQ(ParseLiveRecord(next.Output().data()).Count, 3u);
  EXPECT_EQ(pulses_.load(), 2);
  EXPECT_EQ(ext_->Live.LiveAudioReady, 0);
}

TEST_F(LiveAudio, InStreamAudioBecomesAnAudioUnitAndAFullRingDropsItWithoutStoppingTheEncoder) {
  InterlockedOr(&ext_->Live.InStreamAudio, 1 << 4);
  ext_->VideoInput[4].SampleRate = 0x1F40;
  CountPulses();
  auto slot = Slot(9);
  OnAudioBuffer(4, 512, slot.data(), nullptr, 777, ext_);
  EXPECT_EQ(pulses_.load(), 1) << "no live record: released at once";
  EXPECT_EQ(ext_->Live.LiveAudioReady, 0);

  zorv::test::StreamUnit unit;
  ASSERT_EQ(zorv::test::WaitStream(*card_->handle, &unit), STATUS_SUCCESS);
  const ZORV_STREAM_RECORD& r = unit.record;
  EXPECT_EQ(r.TypeAndStream, kDataAudio);
  EXPECT_EQ(r.Kind, 3u | 0x1F40u << 16);
  EXPECT_EQ(r.Milliseconds, 777u);
  EXPECT_EQ(r.Length, 516u);
  EXPECT_EQ(r.Channel, 4u);
  EXPECT_EQ(r.Sequence, 0u);
  ASSERT_EQ(unit.bytes.size(), 516u);
  const UCHAR prefix[4] = {0, 0, 1, 0x78};
  EXPECT_EQ(std::memcmp(unit.bytes.data(), prefix, 4), 0);
  EXPECT_EQ(std::memcmp(unit.bytes.data() + 4, slot.data(), 512), 0);
  EXPECT_EQ(ext_->Stats[4].Word[stats::kAudioUnits], 1u);
  EXPECT_EQ(ext_->Stats[4].Word[stats::kAudioBuffers], 1u);

  // The ring full of unread records: the unit is dropped and counted, and
  // no overflow stops the encoder.
  KIRQL old;
  KeAcquireSpinLock(&ext_->StreamRingLock, &old);
  ext_->Ring.WrittenCount = ext_->Ring.ReadCount + kRingMostUnread;
  KeReleaseSpinLock(&ext_->StreamRingLock, old);
  OnAudioBuffer(4, 512, slot.data(), nullptr, 808, ext_);
  EXPECT_EQ(ext_->Stats[4].Word[stats::kUnitsDropped], 1u);
  EXPECT_EQ(ext_->Stats[4].Word[stats::kAudioUnits], 1u);
  EXPECT_EQ(ext_->Stats[4].Word[stats::kAudioBuffers], 2u);
  EXPECT_EQ(ext_->Ring.WrittenCount, ext_->Ring.ReadCount + kRingMostUnread) << "no record";
  EXPECT_EQ(ext_->Ring.Overflow, 0);
  EXPECT_EQ(pulses_.load(), 2);
}

TEST_F(LiveAudio, ASpoiledCheckWordIsCountedAndTheSlotDeliveredAllTheSame) {
  InterlockedOr(&ext_->Live.LiveAudio, 1 << 7);
  auto good = Slot(3), spoiled = Slot(4, true);
  OnAudioBuffer(7, 512, good.data(), reinterpret_cast<void*>(uintptr_t{0x2000}), 1, ext_);
  EXPECT_EQ(ext_->Stats[7].Word[stats::kAudioCheckMismatches], 0u);
  OnAudioBuffer(7, 512, spoiled.data(), reinterpret_cast<void*>(uintptr_t{0x2200}), 2, ext_);
  EXPECT_EQ(ext_->Stats[7].Word[stats::kAudioCheckMismatches], 1u);
  EXPECT_EQ(ext_->Stats[7].Word[stats::kAudioBuffers], 2u);
  const std::optional<ZORV_LIVE_RECORD> got = WaitLive(*card_->handle);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->UserAddress, 0x2200u);
}

// The card's audio of all 16 channels, each delivered live (channel 5 with
// its previews too); channels 0-3 also encode a small main stream with
// their audio in the ring, which a second client thread reads. Both client
// threads count as the virtual clock's workers: time moves while they wait.
class LiveAudioRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.RegisterCurrentThread();
    driver_ = LoadCapdrv();
    card_ = std::make_unique<OpenedCard>(*driver_);
    ASSERT_TRUE(card_->Open());
    ext_ = card_->Ext();
  }
  void TearDown() override {
    card_.reset();
    driver_.reset();
    clock_.UnregisterCurrentThread();
    baseline_.ExpectRestored();
  }
  cardmodel::CardModel& Model() { return card_->Model(); }

  // Which of the card's slots of channel c the bytes are, from first on; -1
  // when none.
  int64_t SlotNumber(ULONG c, const UCHAR* bytes, int64_t first) {
    UCHAR want[kAudioSlotBytes];
    for (auto n = static_cast<uint64_t>(first); n < Model().AudioSlotsWritten(static_cast<int>(c)); ++n) {
      Model().AudioSlotContent(static_cast<int>(c), n, want);
      if (std::memcmp(want, bytes, kAudioSlotBytes) == 0) return static_cast<int64_t>(n);
    }
    return -1;
  }

  Baseline baseline_;
  plat::VirtualClock clock_{plat::VirtualClock::Options{0, true}};
  std::unique_ptr<LoadedDriver> driver_;
  std::unique_ptr<OpenedCard> card_;
  DEVICE_EXTENSION* ext_ = nullptr;
};

TEST_F(LiveAudioRoad, EverySlotReachesWaitLiveOnceAndInOrderAndTheRingToo) {
  constexpr ULONG kRingChannels = 4;
  constexpr ULONG kSpoiled = 9;
  zorv::test::ApplyStartDefaults(ext_);
  ResetLiveRecords(ext_);
  Model().SpoilAudioCheckWords(1u << kSpoiled);
  zorv::test::StreamSetting small;
  small.resolution = 1;
  for (ULONG c = 0; c < kChannels; ++c) {
    ext_->VideoInput[c].SampleRate = 8000;
    ext_->PreviewConfig[c].Enabled = 1;
    ext_->PreviewConfig[c].SizeCode = 0;
    ext_->PreviewConfig[c].DeliveryMode = c == 5 ? 3 : 2;
  }
  ext_->PreviewLayout = zorv::test::FourChannelsAPort();
  ProgramStoredPreviewLayout(ext_);
  for (ULONG c = 0; c < kRingChannels; ++c) {
    ext_->MainConfig[c].AudioMode = 2;
    zorv::test::EnableMainStream(ext_, c, small);
  }
  const ULONG start = GetMilliseconds();

  // The ring's reader: each in-stream channel's audio units in the order of
  // the card's slots.
  std::array<int64_t, kChannels> ringLast;
  ringLast.fill(-1);
  std::array<uint64_t, kChannels> ringUnits{};
  std::atomic<bool> stop{false};
  std::thread ringReader([&] {
    clock_.RegisterCurrentThread();
    while (!stop.load()) {
      kernel::PendingControl p = card_->handle->ControlAsync(IOCTL_ZORV_WAIT_STREAM, nullptr, 0, 100);
      if (!p.Wait(1000)) {
        p.Cancel();
        p.Wait(kernel::PendingControl::kWaitForever);
      }
      if (p.Status() != STATUS_SUCCESS) continue;
      const ZORV_STREAM_RECORD r = zorv::test::ParseStreamRecord(p.Output().data());
      if ((r.TypeAndStream & 0xFFFF) != kDataAudio) continue;
      const auto* unit = reinterpret_cast<const UCHAR*>(uintptr_t{r.UserAddress});
      EXPECT_EQ(r.Length, 516u);
      if (r.Channel >= kRingChannels) {
        ADD_FAILURE() << "audio of channel " << r.Channel << " in the ring";
        continue;
      }
      const int64_t n = SlotNumber(r.Channel, unit + 4, ringLast[r.Channel] < 0 ? 0 : ringLast[r.Channel]);
      EXPECT_TRUE(ringLast[r.Channel] < 0 || n == ringLast[r.Channel] + 1)
          << "channel " << r.Channel << ": slot " << n << " after " << ringLast[r.Channel];
      ringLast[r.Channel] = n;
      ++ringUnits[r.Channel];
    }
    clock_.UnregisterCurrentThread();
  });

  // The live client: each channel's records counted one by one, each naming
  // the card's next slot.
  std::array<int64_t, kChannels> liveLast;
  liveLast.fill(-1);
  std::array<ULONG, kChannels> liveCount{};
  uint64_t previews = 0;
  while (GetMilliseconds() - start < 10'000) {
    const std::optional<ZORV_LIVE_RECORD> got = WaitLive(*card_->handle);
    ASSERT_TRUE(got);
    const ZORV_LIVE_RECORD& r = *got;
    ASSERT_LT(r.Channel, static_cast<ULONG>(kChannels));
    if ((r.Kind & 0xFFFF) == kLiveKindPreview) {
      EXPECT_EQ(r.Channel, 5u);
      ++previews;
      continue;
    }
    const ULONG c = r.Channel;
    ASSERT_EQ(r.Count, liveCount[c] + 1) << "channel " << c << ": a record skipped";
    liveCount[c] = r.Count;
    const auto* slot = reinterpret_cast<const UCHAR*>(uintptr_t{r.UserAddress});
    const int64_t n = SlotNumber(c, slot, liveLast[c] < 0 ? 0 : liveLast[c]);
    ASSERT_TRUE(liveLast[c] < 0 || n == liveLast[c] + 1)
        << "channel " << c << ": slot " << n << " after " << liveLast[c];
    liveLast[c] = n;
  }
  // The clock stands while this thread runs.
  std::array<uint64_t, kChannels> written;
  for (ULONG c = 0; c < kChannels; ++c) written[c] = Model().AudioSlotsWritten(static_cast<int>(c));
  clock_.UnregisterCurrentThread();
  stop = true;
  ringReader.join();
  clock_.RegisterCurrentThread();

  for (ULONG c = 0; c < kChannels; ++c) {
    SCOPED_TRACE(::testing::Message() << "channel " << c);
    EXPECT_GE(liveCount[c], 300u) << "10 s of 31.5 ms slots";
    EXPECT_EQ(Model().AudioSlotsLost(static_cast<int>(c)), 0u);
    // Every slot the card wrote with its interrupt on, up to the last one or
    // two still on their way.
    EXPECT_LE(written[c] - static_cast<uint64_t>(liveLast[c]), 3u);
    KIRQL old;
    KeAcquireSpinLock(&ext_->StreamRingLock, &old);
    const ULONG buffers = ext_->Stats[c].Word[stats::kAudioBuffers];
    const ULONG mismatches = ext_->Stats[c].Word[stats::kAudioCheckMismatches];
    KeReleaseSpinLock(&ext_->StreamRingLock, old);
    EXPECT_EQ(mismatches, c == kSpoiled ? buffers : 0u);
    if (c < kRingChannels) {
      EXPECT_GE(ringUnits[c], 300u);
    }
  }
  EXPECT_GT(previews, 200u);
  EXPECT_EQ(Model().DmaFaults(), 0u);
}

}  // namespace
}  // namespace capdrv::testing

namespace capdrv::testing {
namespace {

// The card's audio, once on, runs until capture goes off on every channel
// (cleanup, STOP, START before it fills the buffers) or the card's buffers
// go: a surprise removal while the card is still open must stop it too.
class LiveAudioStops : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = LoadCapdrv();
    card_ = std::make_unique<OpenedCard>(*driver_);
    ASSERT_TRUE(card_->Open());
    DEVICE_EXTENSION* ext = card_->Ext();
    zorv::test::ApplyStartDefaults(ext);
    // In-stream audio, whose slots are released as they come.
    ext->MainConfig[3].Enable = 1;
    ext->MainConfig[3].AudioMode = 2;
    UpdateMasks(ext);
    clock_.SetAutoAdvance(false);
    clock_.AdvanceMs(200);
    ASSERT_GT(Written(), 3u);
  }
  void TearDown() override {
    clock_.SetAutoAdvance(true);
    card_.reset();
    driver_.reset();
    baseline_.ExpectRestored();
  }
  uint64_t Written() { return card_->Model().AudioSlotsWritten(3); }
  // Channel 3's masks from its settings, as the configuration requests set them.
  static void UpdateMasks(DEVICE_EXTENSION* ext) {
    KIRQL old;
    KeAcquireSpinLock(&ext->ConfigLock, &old);
    UpdateChannelDataMasks(ext, 3);
    KeReleaseSpinLock(&ext->ConfigLock, old);
  }
  void ExpectNoMoreAudio() {
    const uint64_t written = Written();
    clock_.AdvanceMs(200);
    EXPECT_EQ(Written(), written);
    EXPECT_EQ(card_->Model().DmaFaults(), 0u);
  }

  Baseline baseline_;
  plat::VirtualClock clock_{plat::VirtualClock::Options{0, true}};
  std::unique_ptr<LoadedDriver> driver_;
  std::unique_ptr<OpenedCard> card_;
};

TEST_F(LiveAudioStops, AtCleanup) {
  card_->Close();
  ExpectNoMoreAudio();
}

TEST_F(LiveAudioStops, AtASurpriseRemovalOfTheOpenCard) {
  ASSERT_EQ(card_->card.pnp.SurpriseRemove(), STATUS_SUCCESS);
  ExpectNoMoreAudio();
  card_->Close();
}

// Live audio too (preview delivery mode 2) but no WAIT_LIVE reader, and no
// other channel whose slots are released: the in-stream audio goes on.
TEST_F(LiveAudioStops, NotForALiveRecordThatNobodyReads) {
  DEVICE_EXTENSION* ext = card_->Ext();
  ext->PreviewConfig[3].Enabled = 1;
  ext->PreviewConfig[3].DeliveryMode = 2;
  UpdateMasks(ext);
  const uint64_t written = Written();
  clock_.AdvanceMs(1000);
  EXPECT_GE(Written() - written, 30u) << "a slot each 31.5 ms";
  EXPECT_EQ(card_->Model().AudioSlotsLost(3), 0u);
  EXPECT_EQ(InterlockedRead(&ext->Live.LiveAudioReady), 1 << 3) << "the newest record waits for its reader";
}

}  // namespace
}  // namespace capdrv::testing
