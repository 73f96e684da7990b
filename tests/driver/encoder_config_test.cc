// The encoder configuration requests: the clamps of each field, flags that
// select and accumulate, the scheduler's steps they run (enable, timer,
// layout, restart), the multi-channel envelopes, and the output length
// checked after everything is applied.
#include <gtest/gtest.h>

#include <atomic>

#include "control_fixture.h"

namespace capdrv::testing {
namespace {

// 452 bytes is 113 words: a 17-word head (words 0 to 16) followed by 96 more words.
constexpr size_t kEncoderBytes = 452;
// 1476 bytes is 369 words: a count in word 0, sixteen 17-word heads in words 1 to 272, and the
// layout in words 273 to 368.
constexpr size_t kMultiBytes = 1476;

// A one-channel request: the head's words from word 0 on.
Bytes Encoder(std::initializer_list<ULONG> head) { return Record(kEncoderBytes, head); }

// Each value is the field's word index within a head. Word 0 is the channel and word 1 is the
// flags.
enum Field : int { kEnable = 2, kResolution = 3, kMode = 4, kParameter = 5, kBitrate = 6, kQpI = 7, kQpP = 8,
                   kQpThird = 9, kGop = 10, kHeader = 11, kFrameRate = 12, kAudio = 13 };

// Channel 3's head with one field set and its flag bit.
Bytes OneField(Field field, int flagBit, ULONG value) {
  // Every single-field request goes to channel 3.
  Bytes in = Encoder({3, 1u << flagBit});
  SetWord(in, field, value);
  return in;
}

using EncoderConfig = ControlTest;

TEST_F(EncoderConfig, EachFieldIsClampedWhereItsTableSays) {
  struct Clamp {
    const char* name;
    Field field;
    int flag;
    ULONG sent, main, sub;
  };
  // Main and sub differ only in resolution: main clamps 9 to 7, while sub keeps 9. Both raise QPs
  // below 12 to 12 and cap them at 51, cap GOP at 400, raise frame rate 0 to 1 and cap it at 25
  // under 625 lines, and leave the bit rate unclamped.
  const Clamp clamps[] = {
      {"resolution", kResolution, 1, 9, 7, 9},  {"QP of I pictures", kQpI, 3, 5, 12, 12},
      {"QP of I pictures", kQpI, 3, 60, 51, 51}, {"QP of P pictures", kQpP, 4, 60, 51, 51},
      {"third QP", kQpThird, 5, 11, 12, 12},     {"GOP", kGop, 6, 1000, 400, 400},
      {"GOP", kGop, 6, 400, 400, 400},           {"frame rate", kFrameRate, 8, 0, 1, 1},
      {"frame rate", kFrameRate, 8, 60, 25, 25}, {"bit rate", kBitrate, 2, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const Clamp& c : clamps) {
    SCOPED_TRACE(c.name);
    Reply main = Send(IOCTL_ZORV_SET_MAIN_ENCODER, OneField(c.field, c.flag, c.sent));
    ASSERT_EQ(main.status, STATUS_SUCCESS);
    EXPECT_EQ(main.bytes, kEncoderBytes);
    EXPECT_EQ(Word(main.out, c.field), c.main);
    Reply sub = Send(IOCTL_ZORV_SET_SUB_ENCODER, OneField(c.field, c.flag, c.sent));
    EXPECT_EQ(Word(sub.out, c.field), c.sub);
  }
  // 525 lines allow 30 frames a second.
  ASSERT_EQ(Send(IOCTL_ZORV_SET_VIDEO_INPUT, Record(44, {0, 1, 1})).status, STATUS_SUCCESS);
  // The standard sent for channel 0 reaches every channel, so channel 3's cap becomes 30.
  EXPECT_EQ(Word(Send(IOCTL_ZORV_SET_MAIN_ENCODER, OneField(kFrameRate, 8, 60)).out, kFrameRate), 30u);
  EXPECT_EQ(Ext()->MainConfig[3].FrameRate, 30u);
}

// Flag bit 9 selects both the mode (word 4) and the parameter (word 5).
TEST_F(EncoderConfig, TheRateControlParameterIsTakenOnlyWithModeOne) {
  Bytes in = Encoder({3, 1u << 9, 0, 0, 2, 77});
  Send(IOCTL_ZORV_SET_MAIN_ENCODER, in);
  EXPECT_EQ(Ext()->MainConfig[3].RateControlMode, 2u);
  EXPECT_EQ(Ext()->MainConfig[3].RateControlParameter, 0u);
  SetWord(in, kMode, 1);
  Send(IOCTL_ZORV_SET_MAIN_ENCODER, in);
  EXPECT_EQ(Ext()->MainConfig[3].RateControlParameter, 77u);
}

// Flags 0 leave both config arrays unchanged, yet the layout is still replaced and the channel's
// restart bit is set.
TEST_F(EncoderConfig, FlagsZeroChangeOnlyThePortLayoutAndTheRestartBit) {
  for (ULONG code : {IOCTL_ZORV_SET_MAIN_ENCODER, IOCTL_ZORV_SET_SUB_ENCODER}) {
    SCOPED_TRACE(code);
    Bytes in(kEncoderBytes, 0x6B);
    SetWord(in, 0, 5);
    SetWord(in, 1, 0);
    // Both Restart masks are cleared first, so the bit checked afterwards can only come from this
    // request.
    InterlockedExchange(&Ext()->Scheduler.Main.Restart, 0);
    InterlockedExchange(&Ext()->Scheduler.Sub.Restart, 0);
    const Bytes main(reinterpret_cast<uint8_t*>(Ext()->MainConfig),
                     reinterpret_cast<uint8_t*>(Ext()->MainConfig) + sizeof Ext()->MainConfig);
    const Bytes sub(reinterpret_cast<uint8_t*>(Ext()->SubConfig),
                    reinterpret_cast<uint8_t*>(Ext()->SubConfig) + sizeof Ext()->SubConfig);
    Reply r = Send(code, in);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(Ext()->MainConfig, main.data(), main.size()), 0);
    EXPECT_EQ(std::memcmp(Ext()->SubConfig, sub.data(), sub.size()), 0);
    EXPECT_EQ(Ext()->EncoderLayout.Port[3].Word[23], 0x6B6B6B6Bu) << "the layout is replaced";
    StreamMasks& masks = code == IOCTL_ZORV_SET_MAIN_ENCODER ? Ext()->Scheduler.Main : Ext()->Scheduler.Sub;
    EXPECT_EQ(InterlockedRead(&masks.Restart), 1 << 5);
    EXPECT_EQ(InterlockedRead(&masks.Enabled), 0);
    // The 96 words after the head return 0 although the input filled them with 0x6B.
    for (size_t w = 17; w < 113; ++w) EXPECT_EQ(Word(r.out, w), 0u) << "reserved word " << w;
  }
}

// Flag bits 0 and 6 select Enable (word 2) and GOP (word 10). Both are stored even though each
// output length is refused.
TEST_F(EncoderConfig, AWrongOutputLengthAppliesEverythingAndFails) {
  for (ULONG out : {448u, 456u, 0u}) {
    Reply r = Send(IOCTL_ZORV_SET_MAIN_ENCODER, Encoder({6, 1u | 1u << 6, 1, 0, 0, 0, 0, 0, 0, 0, 50}), out);
    EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(Ext()->MainConfig[6].GopLength, 50u);
    EXPECT_EQ(InterlockedRead(&Ext()->Scheduler.Main.Enabled), 1 << 6);
    // Turning the stream off and putting GOP back to 0 lets each length show its own store again.
    Send(IOCTL_ZORV_SET_MAIN_ENCODER, Encoder({6, 1u | 1u << 6, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
}

// Channel 1's main stream is the only stream on the card, so switching it off cancels the timer.
TEST_F(EncoderConfig, TheLastMainStreamOffCancelsTheTimerTheLastSubStreamDoesNot) {
  Send(IOCTL_ZORV_SET_MAIN_ENCODER, Encoder({1, 1, 1}));
  EXPECT_FALSE(Ext()->EncoderTimerCancelled);
  Send(IOCTL_ZORV_SET_MAIN_ENCODER, Encoder({1, 1, 0}));
  EXPECT_TRUE(Ext()->EncoderTimerCancelled) << "nothing left on";
  Send(IOCTL_ZORV_SET_SUB_ENCODER, Encoder({2, 1, 1}));
  EXPECT_FALSE(Ext()->EncoderTimerCancelled) << "the first stream of the card arms it";
  // Switching on the sub stream marks it ready as well as enabled.
  EXPECT_EQ(InterlockedRead(&Ext()->Scheduler.Sub.Ready), 1 << 2);
  Send(IOCTL_ZORV_SET_SUB_ENCODER, Encoder({2, 1, 0}));
  EXPECT_FALSE(Ext()->EncoderTimerCancelled);
  EXPECT_EQ(InterlockedRead(&Ext()->Scheduler.Sub.Enabled), 0);
}

TEST_F(EncoderConfig, OptionBytesSwitchCaptureOffUntilTheTickTurnsItOnAgain) {
  // Only byte 0 of word 16 is kept. Capture is switched off, then on again from the layout, and a
  // delayed enable is left pending.
  Bytes in = Encoder({0, 1u << 13 | 1u << 11});
  SetWord(in, 14, 0x11);
  SetWord(in, 16, 0xABCDEF01);
  const uint64_t captureWrites = Model().WritesTo(0x28);
  Reply r = Send(IOCTL_ZORV_SET_MAIN_ENCODER, in);
  EXPECT_EQ(Word(r.out, 16), 0x01u) << "byte 0 only";
  EXPECT_EQ(Word(r.out, 14), 0x11u);
  // Capture off, then on again by the port layout the request carries.
  EXPECT_GE(Model().WritesTo(0x28), captureWrites + 2);
  EXPECT_EQ(InterlockedRead(&Ext()->DelayedCaptureEnable), 1);
  // Zeroing 0xD08 ensures the 0xFFFF read later was written by the tick, not by the request.
  Model().Poke(0xD08, 0);
  // 200 ms at 4 ms a tick is 50 ticks, which is past the tenth.
  clock_.AdvanceMs(200);
  clock_.WaitIdle();
  EXPECT_EQ(InterlockedRead(&Ext()->DelayedCaptureEnable), 0) << "the tenth tick";
  EXPECT_EQ(Model().Peek(0xD08), 0xFFFFu) << "every position shows channel 0 with option byte 0";
  EXPECT_EQ(Model().Peek(0x28), 0xFFFFu);
  Reply sub = Send(IOCTL_ZORV_SET_SUB_ENCODER, in);
  EXPECT_EQ(Word(sub.out, 16), 0u) << "the sub stream has no option bytes";
}

TEST_F(EncoderConfig, AudioModeThreePulsesTheSlotReleaseWhileNoChannelHasAudio) {
  // Writes of 0x404C with the release bit set and with it clear: the data
  // masks' update writes the channel's audio enable there as well.
  std::atomic<int> sets{0}, clears{0};
  // Every write to 0x404C is counted by whether bit 17 is set in it.
  Model().SetWriteObserver([&](uint32_t offset, uint32_t value) {
    if (offset == 0x404C) ++((value & (1u << 17)) ? sets : clears);
  });
  Send(IOCTL_ZORV_SET_MAIN_ENCODER, OneField(kAudio, 10, 2));
  EXPECT_EQ(sets.load(), 0);
  const int clearsBefore = clears.load();
  // Mode 3 sets the bit once and then clears it, but only while no channel has in-stream audio.
  Send(IOCTL_ZORV_SET_MAIN_ENCODER, OneField(kAudio, 10, 3));
  EXPECT_EQ(sets.load(), 1) << "set";
  EXPECT_GT(clears.load(), clearsBefore) << "then clear";
  InterlockedOr(&Ext()->Live.InStreamAudio, 1);
  Send(IOCTL_ZORV_SET_MAIN_ENCODER, OneField(kAudio, 10, 3));
  EXPECT_EQ(sets.load(), 1) << "a channel has audio on";
  Send(IOCTL_ZORV_SET_SUB_ENCODER, OneField(kAudio, 10, 3));
  EXPECT_EQ(Ext()->SubConfig[3].AudioMode, 3u);
  // The observer captures local atomics by reference, so it is removed before they go out of
  // scope.
  Model().SetWriteObserver(nullptr);
}

TEST_F(EncoderConfig, MultiRequestsSkipChannelsOutOfRangeAndReturnEveryChannelsHead) {
  for (ULONG code : {IOCTL_ZORV_SET_MAIN_ENCODER_MULTI, IOCTL_ZORV_SET_SUB_ENCODER_MULTI}) {
    SCOPED_TRACE(code);
    Bytes in = Record(kMultiBytes, {3});
    // Channel 16 is skipped, even with every flag set and Enable 1. Channels 4 and 9 set only the
    // GOP flag, bit 6.
    const ULONG heads[3][3] = {{4, 1u << 6, 0}, {16, 0xFFFF, 1}, {9, 1u << 6, 0}};
    for (int i = 0; i < 3; ++i) {
      for (int w = 0; w < 3; ++w) SetWord(in, 1 + 17 * i + w, heads[i][w]);
      // The GOP values are 100 + i, so channel 16's 101 would show up if the skipped entry were
      // stored.
      SetWord(in, 1 + 17 * i + kGop, 100 + i);
    }
    for (size_t w = 273; w < 369; ++w) SetWord(in, w, static_cast<ULONG>(w));
    Reply r = Send(code, in);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(r.bytes, kMultiBytes);
    const ZORV_ENCODER_CONFIG* stored =
        code == IOCTL_ZORV_SET_MAIN_ENCODER_MULTI ? Ext()->MainConfig : Ext()->SubConfig;
    EXPECT_EQ(stored[4].GopLength, 100u);
    EXPECT_EQ(stored[9].GopLength, 102u);
    EXPECT_EQ(Word(r.out, 0), 16u);
    // Every one of the 16 returned heads carries its channel's stored GOP, including channels the
    // request did not name.
    for (ULONG c = 0; c < 16; ++c) EXPECT_EQ(Word(r.out, 1 + 17 * c + kGop), stored[c].GopLength) << c;
    for (size_t w = 273; w < 369; ++w) EXPECT_EQ(Word(r.out, w), w) << "the layout as stored, then as sent";
    // The last layout word, 368, lands in Port[3].Word[23].
    EXPECT_EQ(Ext()->EncoderLayout.Port[3].Word[23], 368u);

    const Bytes before = StoredState(Ext());
    // A count of 17 is refused before any head or the layout is applied.
    SetWord(in, 0, 17);
    EXPECT_EQ(Send(code, in).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(StoredState(Ext()), before) << "more than 16 entries: nothing done";
  }
}

}  // namespace
}  // namespace capdrv::testing
