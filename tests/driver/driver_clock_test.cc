// The driver on the process's one clock: under a virtual clock its
// milliseconds and its 10 ms encoder timer move with virtual time, exactly.
#include <gtest/gtest.h>

#include "card_fixture.h"
#include "driver/encoder_timer.h"
#include "driver/time_base.h"
#include "platform/clock/virtual_clock.h"

namespace capdrv::testing {
namespace {

TEST(DriverClock, TheMillisecondsAndTheEncoderTimerRunOnTheVirtualClock) {
  Baseline baseline;
  plat::VirtualClock clock;
  auto driver = LoadCapdrv();
  {
    TestCard card(*driver);
    UserProcess client(Administrator());
    std::unique_ptr<DeviceHandle> h;
    ASSERT_NO_FATAL_FAILURE(AddStartOpen(card, client, &h));
    ULONG startMs = GetMilliseconds();
    uint64_t startDpcs = DpcRoutinesStarted();
    ArmEncoderTimer(card.Ext());
    clock.AdvanceMs(1000);
    EXPECT_EQ(GetMilliseconds() - startMs, 1000u);
    EXPECT_EQ(DpcRoutinesStarted() - startDpcs, 100u) << "the timer's DPC re-arms it every 10 ms";
    h->Close();
    EXPECT_EQ(card.pnp.Remove(), STATUS_SUCCESS);
  }
  driver.reset();
  baseline.ExpectRestored();
}

}  // namespace
}  // namespace capdrv::testing
