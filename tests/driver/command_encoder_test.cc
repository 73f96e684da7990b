// The command block's encoder sub-commands on a streaming card: the reset
// that recovers a hung encoder, the hand-started encode and its result, the
// forced key frames, the parameter-set copies, the statistics and the
// capture switch.
#include <gtest/gtest.h>

#include "capture_client.h"
#include "driver/chip_access.h"
#include "driver/encoder_timer.h"
#include "driver/time_base.h"

namespace capdrv::testing {
namespace {

// Builds the same 208-byte block as the other command tests, with arguments from word 2 on.
Bytes Command(ULONG channel, ULONG sub, std::initializer_list<ULONG> args = {}) {
  Bytes r = Record(208, {channel, sub});
  size_t w = 2;
  for (ULONG a : args) SetWord(r, w++, a);
  return r;
}

class CommandEncoder : public ControlTest {
 protected:
  // Every test here runs with capture started, so streams and hand-started encodes have a running
  // card.
  void SetUp() override {
    ControlTest::SetUp();
    ASSERT_EQ(Send(IOCTL_ZORV_START, {}, 0).status, STATUS_SUCCESS);
  }
  // Reads both counts under the log's spin lock. The event loop below uses it to stop once the log
  // is drained rather than send a wait that finds nothing.
  bool UnreadEvents() {
    KIRQL old;
    KeAcquireSpinLock(&Ext()->EventLogLock, &old);
    const bool unread = Ext()->Events.WriteCount != Ext()->Events.ReadCount;
    KeReleaseSpinLock(&Ext()->EventLogLock, old);
    return unread;
  }
  ULONG Written() {
    KIRQL old;
    KeAcquireSpinLock(&Ext()->StreamRingLock, &old);
    ULONG n = Ext()->Ring.WrittenCount;
    KeReleaseSpinLock(&Ext()->StreamRingLock, old);
    return n;
  }
};

TEST_F(CommandEncoder, TheEncoderResetRecoversAHungEncoder) {
  StreamReader reader(*card_->handle);
  ASSERT_EQ(Send(IOCTL_ZORV_SET_MAIN_ENCODER_MULTI, MainStreamsOn(1, 1)).status, STATUS_SUCCESS);
  // At 400 ms of virtual time the stream gives at least 10 units, which proves it is running
  // before the stall.
  clock_.AdvanceMs(400);
  EXPECT_GE(reader.Collect().size(), 10u);
  Model().SetStall(cardmodel::Stall::kEncoder, true);
  clock_.AdvanceMs(200);
  Model().SetStall(cardmodel::Stall::kEncoder, false);
  // Drops units made before the hang, so the next check sees only what came after it.
  reader.Collect();
  clock_.AdvanceMs(400);
  EXPECT_TRUE(Model().EncoderHung());
  EXPECT_TRUE(reader.Collect().empty()) << "nothing is encoded while the encode hangs";

  // Sub-command 19 resets the encoder, and sub-command 18 reports in word 2 how many resets were
  // done.
  ASSERT_EQ(Send(IOCTL_ZORV_COMMAND, Command(0, 19)).status, STATUS_SUCCESS);
  Reply count = Send(IOCTL_ZORV_COMMAND, Command(0, 18));
  EXPECT_EQ(count.bytes, 208u);
  EXPECT_EQ(Word(count.out, 2), 1u);
  clock_.AdvanceMs(400);
  const auto units = reader.Collect();
  ASSERT_GE(units.size(), 10u) << "encoding again";
  // A reset encoder starts over with a parameter set, not with a picture that goes on from the old
  // stream.
  EXPECT_EQ(units[0].Kind(), kUnitSps) << "afresh, with the parameter sets";
  EXPECT_FALSE(Model().EncoderHung());
}

TEST_F(CommandEncoder, TheEncoderResetCountLastsAcrossOpens) {
  clock_.SetAutoAdvance(true);  // the reset and the close wait on the clock
  // The count goes 1 then 2 across a close and a reopen, so it is kept outside the open.
  for (ULONG expected : {1u, 2u}) {
    ASSERT_EQ(Send(IOCTL_ZORV_COMMAND, Command(0, 19)).status, STATUS_SUCCESS);
    EXPECT_EQ(Word(Send(IOCTL_ZORV_COMMAND, Command(0, 18)).out, 2), expected);
    card_->Close();
    ASSERT_EQ(DeviceHandle::Open(card_->client, card_->card.ClientName(), &card_->handle), STATUS_SUCCESS);
    EXPECT_EQ(Word(Send(IOCTL_ZORV_COMMAND, Command(0, 18)).out, 2), expected) << "a new open keeps the count";
  }
}

TEST_F(CommandEncoder, AHandStartedEncodeRunsOnlyOnAnIdleEncoderAndReportsItsResult) {
  const uint64_t started = Model().EncodesStarted();
  clock_.AdvanceMs(7);
  // Arguments from word 2: width 11 in word 5, height 9 in word 6, QP 60 in word 10, and 2 in word
  // 11.
  Reply r = Send(IOCTL_ZORV_COMMAND, Command(2, 5, {0, 0, 1, 11, 9, 0, 0, 0, 60, 2}));
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.bytes, 0u);
  // The clock stands still, so this is the time the driver took for the start.
  const ULONG handTime = GetMilliseconds();
  EXPECT_EQ(Model().EncodesStarted(), started + 1);
  EXPECT_EQ(ReadRegister(card_->Registers(), 0x2C), 2u | 0x320u) << "resolution code 6";
  EXPECT_EQ(ReadRegister(card_->Registers(), 0x1000) & 0xFF, 51u) << "QP 60 programmed as 51";
  // 20 ms lets the encode end and its done event be logged.
  clock_.AdvanceMs(20);
  // The log holds the ticks too; the manual encode's done event is among them.
  Reply event{STATUS_SUCCESS, 0, Bytes(20, 0)};
  while (UnreadEvents() && Word(event.out, 3) != 3u) {
    event = Send(IOCTL_ZORV_WAIT_EVENT, {}, 20);
    ASSERT_EQ(event.status, STATUS_SUCCESS);
  }
  ASSERT_EQ(Word(event.out, 3), 3u) << "the manual encode's done event is logged";
  EXPECT_EQ(Word(event.out, 1), 2u);
  // Sub-command 6 reports the result: word 4 is the bit count from 0x1004, and word 3 is that
  // count in bytes rounded to 4, masked to 20 bits. For example, 100 bits give (100 + 32) / 32 =
  // 4, times 4 = 16. Word 2 is the low 32 bits of the client's buffer address.
  Reply result = Send(IOCTL_ZORV_COMMAND, Command(2, 6));
  ASSERT_EQ(result.bytes, 208u);
  const ULONG bits = ReadRegister(card_->Registers(), 0x1004);
  EXPECT_EQ(Word(result.out, 4), bits);
  EXPECT_EQ(Word(result.out, 3), ((bits + 32) / 32 * 4) & 0xFFFFF);
  EXPECT_EQ(Word(result.out, 2), static_cast<ULONG>(reinterpret_cast<uintptr_t>(Ext()->EncoderBufferUser)));
  EXPECT_EQ(Word(result.out, 7), handTime);
  EXPECT_EQ(Word(result.out, 8), Word(event.out, 4)) << "the encode-done time";

  // With a stream on, only the time is taken.
  ASSERT_EQ(Send(IOCTL_ZORV_SET_MAIN_ENCODER_MULTI, MainStreamsOn(1 << 4, 1, 1)).status, STATUS_SUCCESS);
  const uint64_t before = Model().EncodesStarted();
  const Bytes stored = StoredState(Ext());
  clock_.AdvanceMs(0);
  const ULONG earlierHandTime = Ext()->HandEncodeTime;
  // On a streaming encoder sub-command 5 starts nothing and only records the time. Putting back
  // the earlier time lets the whole stored state be compared.
  Send(IOCTL_ZORV_COMMAND, Command(2, 5, {0, 0, 1, 11, 9, 0, 0, 0, 28, 2}));
  EXPECT_EQ(Model().EncodesStarted(), before);
  EXPECT_EQ(Word(Send(IOCTL_ZORV_COMMAND, Command(2, 6)).out, 7), GetMilliseconds());
  Ext()->HandEncodeTime = earlierHandTime;
  EXPECT_EQ(StoredState(Ext()), stored) << "nothing but the time";
}

TEST_F(CommandEncoder, AHandStartedEncodesQpIsBoundedAtFiftyOne) {
  const struct {
    ULONG sent, programmed;
  } cases[] = {{51, 51}, {52, 51}, {0xFFFFFFFF, 51}};
  // 52 and 0xFFFFFFFF are both programmed as 51, so large values are clamped rather than wrapped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    const uint64_t started = Model().EncodesStarted();
    ASSERT_EQ(Send(IOCTL_ZORV_COMMAND, Command(2, 5, {0, 0, 1, 11, 9, 0, 0, 0, c.sent, 2})).status, STATUS_SUCCESS);
    EXPECT_EQ(Model().EncodesStarted(), started + 1);
    EXPECT_EQ(ReadRegister(card_->Registers(), 0x1000) & 0xFF, c.programmed);
    clock_.AdvanceMs(20);  // the encode ends: the encoder is idle for the next
  }
}

// Beyond the card's largest picture (45 x 36 macroblocks) the encoder's
// output and motion map run past its buffer: such sizes, and 0, are refused.
TEST_F(CommandEncoder, AHandStartedEncodeOfNoOrTooLargeAPictureIsRefused) {
  // Sizes are in macroblocks. Each dimension is checked on its own at its edge, 46 and 37, and
  // also at 0 and at 0xFFFFFFFF.
  const struct {
    ULONG width, height;
    bool accepted;
  } cases[] = {{45, 36, true}, {1, 1, true},   {0, 9, false},  {11, 0, false},
               {46, 36, false}, {45, 37, false}, {128, 128, false}, {160, 160, false},
               {0xFFFFFFFF, 9, false}};
  const uint64_t faults = KernelFaultCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    const uint64_t started = Model().EncodesStarted();
    const Bytes stored = StoredState(Ext());
    const uint64_t accesses = Model().Accesses();
    Reply r = Send(IOCTL_ZORV_COMMAND, Command(2, 5, {0, 0, 1, c.width, c.height, 0, 0, 0, 28, 2}));
    EXPECT_EQ(r.status, c.accepted ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(Model().EncodesStarted(), started + (c.accepted ? 1 : 0));
    // A refusal must leave the stored state and the card untouched, and the kernel fault count is
    // checked across all cases.
    if (!c.accepted) {
      EXPECT_EQ(StoredState(Ext()), stored) << "nothing done";
      EXPECT_EQ(Model().Accesses(), accesses) << "the card untouched";
    }
    clock_.AdvanceMs(20);
  }
  EXPECT_EQ(KernelFaultCount(), faults) << LastKernelFault();
}

// The hand-started encode holds the encoder: a stream switched on meanwhile
// waits for its end, and its encodes are its own channel's.
TEST_F(CommandEncoder, AStreamSwitchedOnDuringAHandStartedEncodeWaitsForItsEnd) {
  StreamReader reader(*card_->handle);
  const uint64_t started = Model().EncodesStarted();
  ASSERT_EQ(Send(IOCTL_ZORV_COMMAND, Command(2, 5, {0, 0, 1, 11, 9, 0, 0, 0, 28, 2})).status, STATUS_SUCCESS);
  ASSERT_EQ(Model().EncodesStarted(), started + 1);
  // The hand-started encode sets the scheduler's busy flag, which keeps the stream's first encode
  // from starting.
  EXPECT_EQ(InterlockedRead(&Ext()->Scheduler.Busy), 1) << "the hand-started encode holds the encoder";
  ASSERT_EQ(Send(IOCTL_ZORV_SET_MAIN_ENCODER_MULTI, MainStreamsOn(1 << 5, 1)).status, STATUS_SUCCESS);
  EXPECT_EQ(Model().EncodesStarted(), started + 1) << "no second encode on the running encoder";

  clock_.AdvanceMs(400);
  // Once the encode ends the flag is back to 0, and every unit after it belongs to channel 5.
  EXPECT_EQ(InterlockedRead(&Ext()->ManualEncode), 0);
  const auto units = reader.Collect();
  ASSERT_GE(units.size(), 5u) << "the stream runs once the hand-started encode ended";
  EXPECT_EQ(units[0].Kind(), kUnitSps);
  for (const auto& u : units) EXPECT_EQ(u.record.Channel, 5u);
}

TEST_F(CommandEncoder, ForcedKeyFramesAndHeadersClearTheirCountdowns) {
  const struct {
    ULONG sub;
    std::vector<int> cleared;
  } cases[] = {{7, {31}}, {8, {31, 32}}, {31, {47}}, {32, {47, 48}}};
  for (const auto& c : cases) {
    // Each case sets the four countdown words to 5 first, so it does not depend on the case
    // before. 7 clears word 31, 8 clears 31 and 32, 31 clears 47, and 32 clears 47 and 48.
    for (int w : {31, 32, 47, 48}) Ext()->Stats[9].Word[w] = 5;
    ASSERT_EQ(Send(IOCTL_ZORV_COMMAND, Command(9, c.sub)).status, STATUS_SUCCESS);
    for (int w : {31, 32, 47, 48}) {
      const bool cleared = std::find(c.cleared.begin(), c.cleared.end(), w) != c.cleared.end();
      EXPECT_EQ(Ext()->Stats[9].Word[w], cleared ? 0u : 5u) << c.sub << " word " << w;
    }
  }
}

TEST_F(CommandEncoder, ParameterSetCopiesAreTheOnesInTheStream) {
  StreamReader reader(*card_->handle);
  ASSERT_EQ(Send(IOCTL_ZORV_SET_MAIN_ENCODER_MULTI, MainStreamsOn(1 << 3, 1)).status, STATUS_SUCCESS);
  clock_.AdvanceMs(200);
  const auto units = reader.Collect();
  ASSERT_GE(units.size(), 2u);
  // Sub-command 14 copies the stream's first unit, the SPS, and 15 the second, the PPS. Word 2
  // holds the length and byte 12 onward the bytes, with up to 16 of them compared.
  for (ULONG sub : {14u, 15u}) {
    const zorv::test::StreamUnit& unit = units[sub == 14 ? 0 : 1];
    ASSERT_EQ(unit.Kind(), sub == 14 ? kUnitSps : kUnitPps);
    Reply r = Send(IOCTL_ZORV_COMMAND, Command(3, sub));
    ASSERT_EQ(r.bytes, 208u);
    EXPECT_EQ(Word(r.out, 2), unit.record.Length);
    const size_t n = std::min<size_t>(16, unit.bytes.size());
    EXPECT_EQ(std::memcmp(r.out.data() + 12, unit.bytes.data(), n), 0) << sub;
  }
  EXPECT_EQ(Word(Send(IOCTL_ZORV_COMMAND, Command(3, 21)).out, 2), 0u) << "no sub stream yet";
}

TEST_F(CommandEncoder, StatisticsComeFromTheirCounterWords) {
  // Each counter word w holds 100 + w, so each reply word shows which counter it came from. For
  // example, main word 2 is 106, counter 6, and word 11 is the lost event count, 7.
  for (int w = 0; w < 56; ++w) Ext()->Stats[5].Word[w] = 100 + w;
  Ext()->Events.LostCount = 7;
  const ULONG main[20] = {106, 105, 2, 110, 126, 127, 128, 124, 111, 7, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121};
  Reply r = Send(IOCTL_ZORV_COMMAND, Command(5, 16));
  ASSERT_EQ(r.bytes, 208u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Word(r.out, 2 + i), main[i]) << "w" << 2 + i;
  Bytes in = Command(5, 23);
  // Words 8 and 9 of sub-command 23 come back as sent, 0xEEEE, so the sub stream report leaves
  // them untouched.
  SetWord(in, 8, 0xEEEE);
  SetWord(in, 9, 0xEEEE);
  const ULONG sub[20] = {141, 140, 5, 110, 153, 154, 0xEEEE, 0xEEEE, 111, 7, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121};
  r = Send(IOCTL_ZORV_COMMAND, in);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Word(r.out, 2 + i), sub[i]) << "w" << 2 + i;

  Send(IOCTL_ZORV_COMMAND, Command(5, 24, {0}));
  EXPECT_EQ(Ext()->Stats[5].Word[9], 0u) << "the audio enable";
}

TEST_F(CommandEncoder, TheCaptureSwitchArmsOrCancelsTheTimer) {
  // Channel 6's switch arms or cancels the encoder timer and sets or clears bit 6 of shadow word
  // 1.
  Send(IOCTL_ZORV_COMMAND, Command(6, 1, {1}));
  EXPECT_FALSE(Ext()->EncoderTimerCancelled);
  EXPECT_EQ(Ext()->RegisterShadow[1], 1u << 6);
  Send(IOCTL_ZORV_COMMAND, Command(6, 1, {0}));
  EXPECT_TRUE(Ext()->EncoderTimerCancelled);
  EXPECT_EQ(Ext()->RegisterShadow[1], 0u);
}

}  // namespace
}  // namespace capdrv::testing
