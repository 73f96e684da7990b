// A client opens, sends control requests and closes without pause while the
// system stops and starts the card and finally removes it: no request may see
// a buffer or the register window change or go under it, and everything is
// released exactly once. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "card_fixture.h"

namespace capdrv::testing {
namespace {

TEST(RequestsAgainstPnp, ClientRequestsNeverMeetAStopAStartOrTheRemoval) {
  Baseline baseline;
  auto driver = LoadCapdrv();
  {
    TestCard card(*driver);
    ASSERT_EQ(card.pnp.Add(), STATUS_SUCCESS);
    ASSERT_EQ(card.Start(), STATUS_SUCCESS);
    std::string name = card.ClientName();
    std::atomic<bool> stop{false};
    std::atomic<int> opens{0};
    std::thread client([&] {
      UserProcess process(Administrator());
      while (!stop.load()) {
        std::unique_ptr<DeviceHandle> h;
        if (DeviceHandle::Open(process, name, &h) != STATUS_SUCCESS) continue;
        ++opens;
        h->Control(0x80006004, nullptr, 0, nullptr, 0, nullptr);
        h->Close();
      }
    });
    for (int round = 0; round < 20; ++round) {
      int seen = opens.load();
      while (opens.load() < seen + 2) std::this_thread::yield();
      EXPECT_EQ(card.pnp.Stop(), STATUS_SUCCESS);
      EXPECT_EQ(card.Start(), STATUS_SUCCESS);
    }
    EXPECT_EQ(card.pnp.Remove(), STATUS_SUCCESS);
    stop = true;
    client.join();
  }
  driver.reset();
  baseline.ExpectRestored();
}

}  // namespace
}  // namespace capdrv::testing
