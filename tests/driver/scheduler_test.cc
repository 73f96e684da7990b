// The encoder scheduler's own rules: FloatToInt, the decimation's period and
// count, the findings it takes, the round-robin pick and the main/sub
// alternation (on a card whose encoder never finishes, so that each kick's
// choice stays visible).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "card_fixture.h"
#include "driver/chip_access.h"
#include "driver/scheduler/scheduler.h"
#include "support/card_capture.h"

namespace capdrv::testing {
namespace {

ULONG BitsOf(float f) {
  ULONG bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

TEST(FloatToInt, TruncatesTowardZeroFromTheExponentAndMantissa) {
  struct Case {
    float value;
    LONG expected;
  };
  const Case cases[] = {{0.0f, 0},         {0.4999f, 0},       {0.5f, 0},           {-0.75f, 0},
                        {1.0f, 1},         {1.9999f, 1},       {2.5f, 2},           {3.0f, 3},
                        {-3.7f, -3},       {12.5f, 12},        {8388607.5f, 8388607}, {16777216.0f, 16777216},
                        {1e9f, 1000000000}, {2147483520.0f, 2147483520}};
  for (const Case& c : cases) EXPECT_EQ(FloatToInt(BitsOf(c.value)), c.expected) << c.value;
  EXPECT_EQ(FloatToInt(BitsOf(3e9f)), 0x7FFFFFFF) << "beyond 32 bits it saturates";
  EXPECT_EQ(FloatToInt(BitsOf(-3e9f)), static_cast<LONG>(0x80000000u));
  EXPECT_EQ(FloatToInt(0x7F800000u), 0x7FFFFFFF) << "infinity";
}

class SchedulerCard : public StartedCardTest {
 protected:
  void Enable(LONG mainMask, LONG subMask) {
    InterlockedExchange(&ext_->Scheduler.Main.Enabled, mainMask);
    InterlockedExchange(&ext_->Scheduler.Sub.Enabled, subMask);
  }
  ULONG Poll() {
    KIRQL old;
    KeAcquireSpinLock(&ext_->EncoderLock, &old);
    const ULONG ready = FrameReadyPoll(ext_->Registers, ext_);
    KeReleaseSpinLock(&ext_->EncoderLock, old);
    return ready;
  }
  // One kick on an encoder that never finishes: what it picked, then the
  // encoder free again.
  struct Pick {
    LONG stream;
    LONG channel;
  };
  Pick Kick() {
    KickEncoderLocked(ext_);
    SchedulerState& s = ext_->Scheduler;
    const LONG stream = InterlockedRead(&s.CurrentStream);
    Pick p{stream, stream == static_cast<LONG>(kStreamSub) ? InterlockedRead(&s.CurrentSubChannel)
                                                           : InterlockedRead(&s.CurrentMainChannel)};
    if (!InterlockedRead(&s.Busy)) p.channel = -1;
    WriteRegister(ext_->Registers, 0x18018, 1);  // the cores drop the hung encode
    InterlockedExchange(&s.Busy, 0);
    return p;
  }
};

// The end of a finished encode with a port layout pending: the layout is
// programmed between the reads of the buffers done and the search for the next
// picture, which still runs.
TEST_F(SchedulerCard, AnEncodeDoneProgramsAPendingPortLayoutBeforeItLooksForTheNextPicture) {
  SchedulerState& s = ext_->Scheduler;
  ext_->MainConfig[0].RateControlMode = 2;
  s.Width = 352;
  s.Height = 288;
  s.SliceKind = kUnitPSlice;
  Enable(1, 0);
  InterlockedExchange(&s.Alternation, 0);
  InterlockedExchange(&s.PortLayoutPending, 1);
  InterlockedExchange(&s.Busy, 1);
  std::vector<uint32_t> writes;
  card_->Model().SetWriteObserver([&](uint32_t offset, uint32_t) { writes.push_back(offset); });
  KIRQL old;
  KeAcquireSpinLock(&ext_->EncoderLock, &old);
  OnEncodeDone(1000, ext_);
  KeReleaseSpinLock(&ext_->EncoderLock, old);
  card_->Model().SetWriteObserver(nullptr);
  EXPECT_EQ(InterlockedRead(&s.PortLayoutPending), 0);
  EXPECT_NE(std::find(writes.begin(), writes.end(), 0x9200u), writes.end()) << "the first port's positions";
  EXPECT_EQ(InterlockedRead(&s.Alternation), 1) << "the next picture was looked for";
  EXPECT_EQ(InterlockedRead(&s.Busy), 0);
}

TEST_F(SchedulerCard, TheDecimationGivesEachStreamItsPeriodAndCount) {
  struct Case {
    ULONG mainRate, subRate;
    bool mainOn, subOn;
    ULONG mainP, mainK, subP, subK;
  };
  const Case cases[] = {
      {25, 12, true, true, 1, 1, 2, 1},  {25, 20, true, true, 1, 1, 5, 4},  {25, 25, true, true, 1, 1, 1, 1},
      {25, 8, true, true, 1, 1, 3, 1},   {15, 25, true, true, 3, 2, 1, 1},  {10, 25, true, true, 3, 1, 1, 1},
      {25, 12, false, true, 0, 0, 1, 1}, {12, 25, true, false, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mainRate << "/" << c.subRate);
    ZORV_CHANNEL_STATS& st = ext_->Stats[4];
    st = ZORV_CHANNEL_STATS{};
    ext_->MainConfig[4].FrameRate = c.mainRate;
    ext_->SubConfig[4].FrameRate = c.subRate;
    Enable(c.mainOn ? 0x10 : 0, c.subOn ? 0x10 : 0);
    SetFrameDecimation(4, ext_);
    EXPECT_EQ(st.Word[stats::kMainPeriod], c.mainP);
    EXPECT_EQ(st.Word[stats::kMainCount], c.mainK);
    EXPECT_EQ(st.Word[stats::kSubPeriod], c.subP);
    EXPECT_EQ(st.Word[stats::kSubCount], c.subK);
  }
}

TEST_F(SchedulerCard, OfEveryPFindingsOfANewPictureTheFirstKAreEncoded) {
  // Channel 6 always shows a new picture: its capture is off, so the buffer
  // it fills (1) never is the one it encodes next (0).
  Enable(0x40, 0x40);
  ZORV_CHANNEL_STATS& st = ext_->Stats[6];
  st.Word[stats::kMainPeriod] = st.Word[stats::kMainCount] = 1;
  st.Word[stats::kSubPeriod] = 5;
  st.Word[stats::kSubCount] = 4;
  std::string mainTaken;
  std::string subTaken;
  for (int finding = 0; finding < 11; ++finding) {
    const ULONG ready = Poll();
    mainTaken += (ready & 0x40) ? 'T' : '-';
    subTaken += (InterlockedRead(&ext_->Scheduler.Sub.Ready) & 0x40) ? 'T' : '-';
    InterlockedExchange(&ext_->Scheduler.Main.Ready, 0);
    InterlockedExchange(&ext_->Scheduler.Sub.Ready, 0);
  }
  EXPECT_EQ(mainTaken, "-TTTTTTTTTT") << "the counters start empty after START";
  EXPECT_EQ(subTaken, "-TTTT-TTTT-");
  EXPECT_EQ(ext_->Scheduler.RoundRobin, 6u);
  EXPECT_EQ(InterlockedRead(&ext_->Scheduler.Alternation), 1);
}

TEST_F(SchedulerCard, PicksGoRoundRobinFromTheLastChannelAndAlternateMainAndSub) {
  card_->Model().SetStall(cardmodel::Stall::kEncoder, true);
  SchedulerState& s = ext_->Scheduler;
  Enable(static_cast<LONG>(kAllChannels), static_cast<LONG>(kAllChannels));
  InterlockedExchange(&s.Main.Ready, 1 << 2 | 1 << 5);
  InterlockedExchange(&s.CurrentMainChannel, 3);
  InterlockedExchange(&s.Alternation, 1);
  Pick p = Kick();
  EXPECT_EQ(p.stream, static_cast<LONG>(kStreamMain));
  EXPECT_EQ(p.channel, 5);
  p = Kick();  // sub first now, but no sub stream is ready
  EXPECT_EQ(p.stream, static_cast<LONG>(kStreamMain));
  EXPECT_EQ(p.channel, 2);

  InterlockedExchange(&s.Main.Ready, 1 << 9);
  InterlockedExchange(&s.Sub.Ready, 1 << 9);
  InterlockedExchange(&s.Alternation, 1);  // as after a poll
  EXPECT_EQ(Kick().stream, static_cast<LONG>(kStreamMain));
  p = Kick();
  EXPECT_EQ(p.stream, static_cast<LONG>(kStreamSub));
  EXPECT_EQ(p.channel, 9);
  EXPECT_EQ(ext_->Stats[9].Word[stats::kMainPicturesStarted], 1u);
  EXPECT_EQ(ext_->Stats[9].Word[stats::kSubPicturesStarted], 1u);

  // A ready stream switched off meanwhile leaves the ready mask; nothing starts.
  InterlockedExchange(&s.Main.Enabled, static_cast<LONG>(kAllChannels & ~(1u << 11)));
  InterlockedExchange(&s.Main.Ready, 1 << 11);
  EXPECT_EQ(Kick().channel, -1);
  EXPECT_EQ(InterlockedRead(&s.Main.Ready), 0);
}

}  // namespace
}  // namespace capdrv::testing
