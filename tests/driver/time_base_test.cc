// The driver's millisecond time base: set by a card's start only while no
// other card runs, so a running card's time stamps never jump back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "card_fixture.h"
#include "driver/time_base.h"

namespace capdrv::testing {
namespace {

TEST(TimeBase, AStartResetsTheTimeBaseOnlyWhileNoOtherCardRuns) {
  auto driver = LoadCapdrv();
  TestCard first(*driver), second(*driver);
  ASSERT_EQ(first.pnp.Add(), STATUS_SUCCESS);
  ASSERT_EQ(second.pnp.Add(), STATUS_SUCCESS);
  ASSERT_EQ(first.Start(), STATUS_SUCCESS);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  ULONG beforeSecond = GetMilliseconds();
  EXPECT_GE(beforeSecond, 60u);
  ASSERT_EQ(second.Start(), STATUS_SUCCESS);
  EXPECT_GE(GetMilliseconds(), beforeSecond) << "the first card's clock went on";

  // Stopped and started again while the second runs: still no reset.
  ASSERT_EQ(first.pnp.Stop(), STATUS_SUCCESS);
  ASSERT_EQ(first.Start(), STATUS_SUCCESS);
  EXPECT_GE(GetMilliseconds(), beforeSecond);

  // With no card left running, the next start sets the time base anew.
  ASSERT_EQ(first.pnp.Stop(), STATUS_SUCCESS);
  ASSERT_EQ(second.pnp.Stop(), STATUS_SUCCESS);
  ASSERT_EQ(first.Start(), STATUS_SUCCESS);
  EXPECT_LT(GetMilliseconds(), beforeSecond);
  EXPECT_EQ(first.pnp.Remove(), STATUS_SUCCESS);
  EXPECT_EQ(second.pnp.Remove(), STATUS_SUCCESS);
}

}  // namespace
}  // namespace capdrv::testing
