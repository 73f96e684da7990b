// WAIT_STREAM requests against writers on several DPC workers and cancels at
// any moment: two requests in a row, a cancel racing the writer's take, a
// cancel before the cancel routine is set. Every request completes exactly
// once and the kernel layer sees no fault. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>

#include "card_fixture.h"
#include "driver/control/device_control.h"
#include "driver/parked_requests.h"
#include "driver/stream_ring/stream_ring.h"
#include "parked_request.h"
#include "support/card_capture.h"

namespace capdrv::testing {
namespace {

// DPCs, one per worker, that each write one unit into the ring as the
// encode-done path does (inside the encoder lock).
class RingWriters {
 public:
  explicit RingWriters(DEVICE_EXTENSION* ext) : ext_(ext), dpcs_(DpcWorkerCount()) {
    for (size_t i = 0; i < dpcs_.size(); ++i) {
      KeInitializeDpc(&dpcs_[i], Write, this);
      KeSetTargetProcessorDpc(&dpcs_[i], static_cast<CCHAR>(i));
    }
  }
  ~RingWriters() { KeFlushQueuedDpcs(); }
  void QueueAll() {
    for (KDPC& d : dpcs_) KeInsertQueueDpc(&d, nullptr, nullptr);
  }
  uint64_t Written() const { return written_.load(); }

 private:
  static void Write(KDPC*, void* context, void*, void*) {
    auto* self = static_cast<RingWriters*>(context);
    const UCHAR unit[12] = {0, 0, 0, 1, 0x21, 0x9A, 1, 2, 3, 4, 5, 6};
    KeAcquireSpinLockAtDpcLevel(&self->ext_->EncoderLock);
    StreamRingWriteFrame(3, 8, unit, 4, unit + 8, kUnitPSlice, 0, 0, self->ext_);
    KeReleaseSpinLockFromDpcLevel(&self->ext_->EncoderLock);
    self->written_.fetch_add(1);
  }
  DEVICE_EXTENSION* ext_;
  std::vector<KDPC> dpcs_;
  std::atomic<uint64_t> written_{0};
};

// Marks every record read, so that the next request parks.
void Drain(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->StreamRingLock, &old);
  ext->Ring.ReadCount = ext->Ring.WrittenCount;
  ext->Ring.ReadPosition = ext->Ring.WritePosition;
  KeReleaseSpinLock(&ext->StreamRingLock, old);
}

TEST(ParkedRequestsRace, EachWaitStreamCompletesOnceAgainstWritersAndCancels) {
  Baseline baseline;
  auto driver = LoadCapdrv();
  ASSERT_GE(DpcWorkerCount(), 2u);
  {
    OpenedCard card(*driver);
    ASSERT_TRUE(card.Open());
    DEVICE_EXTENSION* ext = card.Ext();
    zorv::test::ApplyStartDefaults(ext);
    DEVICE_OBJECT* device = card.card.pnp.FunctionalDevice();
    RingWriters writers(ext);
    std::mt19937 random(18);
    int succeeded = 0;
    int cancelled = 0;
    for (int round = 0; round < 600; ++round) {
      // Two requests in a row, the second cancelled from another thread at a
      // moment of its own: before the driver sees it, while it parks, while a
      // writer takes it, or after it completed.
      RawControl first(device, IOCTL_ZORV_WAIT_STREAM, 100);
      RawControl second(device, IOCTL_ZORV_WAIT_STREAM, 100);
      const int delay = static_cast<int>(random() % 400);
      const bool writeFirst = random() % 4 == 0;
      KeFlushQueuedDpcs();
      Drain(ext);
      if (writeFirst) writers.QueueAll();
      first.Send();
      std::atomic<bool> go{false};
      std::thread canceller([&] {
        while (!go.load()) {
        }
        std::atomic<int> spin{0};
        for (int i = 0; i < delay; ++i) spin.fetch_add(1, std::memory_order_relaxed);
        second.Cancel();
      });
      go = true;
      second.Send();
      if (!writeFirst) writers.QueueAll();
      canceller.join();
      for (RawControl* r : {&first, &second}) {
        while (r->Completions() == 0) {
          writers.QueueAll();
          std::this_thread::yield();
          r->Cancel();
        }
      }
      KeFlushQueuedDpcs();
      for (RawControl* r : {&first, &second}) {
        ASSERT_EQ(r->Completions(), 1);
        if (r->Status() == STATUS_SUCCESS) {
          EXPECT_EQ(r->Bytes(), 100u);
          ++succeeded;
        } else {
          EXPECT_EQ(r->Status(), STATUS_CANCELLED);
          EXPECT_EQ(r->Bytes(), 0u);
          ++cancelled;
        }
      }
      EXPECT_EQ(ext->ParkedRequests[kSlotStream], nullptr);
    }
    std::printf("succeeded %d cancelled %d\n", succeeded, cancelled);
    EXPECT_GT(succeeded, 0);
    EXPECT_GT(cancelled, 0);
    EXPECT_EQ(InterlockedRead(&ext->RequestsInFlight), 0);
  }
  driver.reset();
  baseline.ExpectRestored();
}

}  // namespace
}  // namespace capdrv::testing
