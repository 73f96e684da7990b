// START while 16 main streams encode: it halts them first, so that no
// deferred call writes the ring while its counts are reset; afterwards
// nothing runs until the streams are configured again, and then each starts
// afresh. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <thread>

#include "capture_client.h"

namespace capdrv::testing {
namespace {

using StartUnderLoad = SixteenInputCard;

TEST_F(StartUnderLoad, StartHaltsRunningStreamsBeforeItResetsAndTheyResumeOnceConfigured) {
  ASSERT_EQ(Send(IOCTL_ZORV_START, {}, 0).status, STATUS_SUCCESS);
  StreamReader reader(*card_->handle);
  ASSERT_EQ(Send(IOCTL_ZORV_SET_MAIN_ENCODER_MULTI, MainStreamsOn(0xFFFF, 0)).status, STATUS_SUCCESS);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    clock_.AdvanceMs(300);
    EXPECT_GT(reader.Collect().size(), 16u);
    reader.Cancel();
    // An encode may be running now: START waits for it on a clock that moves.
    clock_.SetAutoAdvance(true);
    ASSERT_EQ(Send(IOCTL_ZORV_START, {}, 0).status, STATUS_SUCCESS);
    clock_.SetAutoAdvance(false);
    clock_.WaitIdle();
    EXPECT_EQ(Ext()->Ring.WrittenCount, 0u) << "nothing written after the reset";
    clock_.AdvanceMs(200);
    EXPECT_EQ(Ext()->Ring.WrittenCount, 0u) << "nothing runs until configured";
    EXPECT_EQ(InterlockedRead(&Ext()->Scheduler.Busy), 0);

    ASSERT_EQ(Send(IOCTL_ZORV_SET_MAIN_ENCODER_MULTI, MainStreamsOn(0xFFFF, 0)).status, STATUS_SUCCESS);
    clock_.AdvanceMs(300);
    std::map<ULONG, std::vector<ULONG>> kinds;
    for (const auto& u : reader.Collect()) kinds[u.record.Channel].push_back(u.Kind());
    for (ULONG c = 0; c < 16; ++c) {
      ASSERT_GE(kinds[c].size(), 3u) << c;
      EXPECT_EQ(kinds[c][0], kUnitSps) << c;
      EXPECT_EQ(kinds[c][1], kUnitPps) << c;
      EXPECT_EQ(kinds[c][2], kUnitISlice) << c;
    }
  }
  reader.Cancel();
  EXPECT_EQ(Model().ProtocolFaults(), 0u);
}

// STOP and START reset the configuration and switch every channel's capture
// off while another client's stream requests switch channel 0 on and off:
// the requests take turns and the capture mask changes under the encoder
// lock, or writes mix and a bit is lost (ThreadSanitizer sees the races).
TEST_F(StartUnderLoad, StopAndStartRaceAnotherClientsStreamRequestsOverTheCaptureMask) {
  ASSERT_EQ(Send(IOCTL_ZORV_START, {}, 0).status, STATUS_SUCCESS);
  clock_.SetAutoAdvance(true);  // START waits for a running encode
  std::thread restarts([this] {
    for (int round = 0; round < 20; ++round) {
      EXPECT_EQ(Send(IOCTL_ZORV_STOP, {}, 0).status, STATUS_SUCCESS);
      EXPECT_EQ(Send(IOCTL_ZORV_START, {}, 0).status, STATUS_SUCCESS);
    }
  });
  for (int n = 0; n < 200; ++n) Send(IOCTL_ZORV_SET_MAIN_ENCODER_MULTI, MainStreamsOn(1, 0, n % 2));
  restarts.join();
  clock_.SetAutoAdvance(false);
  clock_.WaitIdle();
  ASSERT_EQ(Send(IOCTL_ZORV_SET_MAIN_ENCODER_MULTI, MainStreamsOn(1, 0)).status, STATUS_SUCCESS);
  EXPECT_EQ(Model().Peek(0x28) & 1u, 1u) << "channel 0 captures";
  EXPECT_EQ(Model().ProtocolFaults(), 0u);
}

}  // namespace
}  // namespace capdrv::testing
