// A card opened by a client through its device handle on a virtual clock
// (optionally starting at a wall time). The test thread counts as one of the
// clock's workers during the open, so the open takes the same virtual time in
// every run; after it the test alone moves time on.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "card_fixture.h"
#include "platform/clock/virtual_clock.h"

namespace capdrv::testing {

class ClockedCard : public ::testing::Test {
 protected:
  explicit ClockedCard(int64_t startWallTime100ns = 0)
      : clock_(plat::VirtualClock::Options{0, true, startWallTime100ns}) {}

  void SetUp() override {
    clock_.RegisterCurrentThread();
    driver_ = LoadCapdrv();
    card_ = std::make_unique<OpenedCard>(*driver_, cardmodel::CardModel::Board(8));
    ASSERT_TRUE(card_->Open());
    clock_.SetAutoAdvance(false);
    clock_.UnregisterCurrentThread();
    clock_.WaitIdle();
  }
  void TearDown() override {
    clock_.SetAutoAdvance(true);
    card_.reset();
    driver_.reset();
    baseline_.ExpectRestored();
  }
  DEVICE_EXTENSION* Ext() { return card_->Ext(); }
  cardmodel::CardModel& Model() { return card_->Model(); }

  Baseline baseline_;
  plat::VirtualClock clock_;
  std::unique_ptr<LoadedDriver> driver_;
  std::unique_ptr<OpenedCard> card_;
};

}  // namespace capdrv::testing
