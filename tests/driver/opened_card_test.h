// A test on a card opened by a client (real clock), whose routines the test
// calls directly; the model's write observer and stalls are undone after it.
#pragma once

#include <memory>

#include "card_fixture.h"

namespace capdrv::testing {

class OpenedCardTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    card_ = std::make_unique<OpenedCard>(*driver_);
    ASSERT_TRUE(card_->Open());
    ext_ = card_->Ext();
  }
  void TearDown() override {
    card_->Model().SetWriteObserver(nullptr);
    card_->Model().SetStall(cardmodel::Stall::kAll, false);
    card_.reset();
    DriverTest::TearDown();
  }
  cardmodel::CardModel& Model() { return card_->Model(); }

  std::unique_ptr<OpenedCard> card_;
  DEVICE_EXTENSION* ext_ = nullptr;
};

}  // namespace capdrv::testing
