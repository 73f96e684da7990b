// Every kind of waiting request against producers on several DPC workers and
// cancels at any moment: each request completes exactly once, and none is
// left waiting while data of its kind is ready. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "card_fixture.h"
#include "driver/chip_access.h"
#include "driver/control/control_codes.h"
#include "driver/control/wait_requests.h"
#include "driver/interrupts/interrupts.h"
#include "driver/live/live_paths.h"

namespace capdrv::testing {
namespace {

// One kind of waiting request under test: the control code to send, the output length passed with
// it (which a successful completion must also report as bytes returned), a producer that makes one
// item of that kind's data, and a check of whether such data is pending.
struct Kind {
  const char* name;
  ULONG code;
  ULONG out;
  void (*produce)(DEVICE_EXTENSION* ext, ULONG n);
  bool (*ready)(DEVICE_EXTENSION* ext);
};

// Calls DispatchDpc directly with a word built by EventWord and the count n, each cast to a
// pointer-sized context argument, so one event is logged without the chip's interrupt.
void ProduceEvent(DEVICE_EXTENSION* ext, ULONG n) {
  DispatchDpc(nullptr, ext->DeviceObject, reinterpret_cast<void*>(uintptr_t{EventWord(6, 0)}),
              reinterpret_cast<void*>(uintptr_t{n}));
}
// Both counts are read under EventLogLock so the comparison sees a consistent pair against
// concurrent producers; data is pending whenever the write count differs from the read count.
bool EventReady(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->EventLogLock, &old);
  bool ready = ext->Events.WriteCount != ext->Events.ReadCount;
  KeReleaseSpinLock(&ext->EventLogLock, old);
  return ready;
}
// Through the live paths, every channel's audio and preview switched on.
void ProduceLive(DEVICE_EXTENSION* ext, ULONG n) {
  static UCHAR audioSlot[kAudioSlotBytes];
  // Setting all sixteen low bits covers every channel that n % 16 below can pick, and OR leaves
  // any other bits as they are, so concurrent producers never clear each other's settings.
  InterlockedOr(&ext->Live.LiveAudio, 0xFFFF);
  InterlockedOr(&ext->Live.PreviewEnabled, 0xFFFF);
  // Odd n feeds audio and even n a preview frame, on channel n % 16; for example n = 5 gives audio
  // on channel 5 and n = 6 a preview on channel 6.
  if (n % 2) OnAudioBuffer(n % 16, kAudioSlotBytes, audioSlot, nullptr, n, ext);
  else OnPreviewFrame(n % 16, nullptr, nullptr, n, ext);
}
bool LiveReady(DEVICE_EXTENSION* ext) {
  return InterlockedRead(&ext->Live.LiveAudioReady) | InterlockedRead(&ext->Live.PreviewReady);
}
void ProduceSnapshot(DEVICE_EXTENSION* ext, ULONG n) { HandOverSnapshot(ext, n % 16); }
bool SnapshotReady(DEVICE_EXTENSION* ext) { return InterlockedRead(&ext->Snapshots.ReadyMask) != 0; }
// The entry goes in at WriteCount % kMotionEntries and the count is bumped under MotionLock, and
// HandOverMotion is called only after the lock is released.
void ProduceMotion(DEVICE_EXTENSION* ext, ULONG n) {
  KIRQL old;
  KeAcquireSpinLock(&ext->MotionLock, &old);
  MotionRing& m = ext->Motion;
  m.Entry[m.WriteCount % kMotionEntries].ChipTime = n;
  ++m.WriteCount;
  KeReleaseSpinLock(&ext->MotionLock, old);
  HandOverMotion(ext);
}
bool MotionReady(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->MotionLock, &old);
  bool ready = ext->Motion.WriteCount != ext->Motion.ReadCount;
  KeReleaseSpinLock(&ext->MotionLock, old);
  return ready;
}
void ProduceStatus(DEVICE_EXTENSION* ext, ULONG n) {
  ZORV_STATUS_EVENT_RECORD r{};
  r.Bytes[0] = static_cast<UCHAR>(n);
  HandOverStatusEvent(ext, r);
}
// Reads the status flag under MotionLock, the same lock ProduceMotion takes.
bool StatusReady(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->MotionLock, &old);
  bool ready = ext->Status.New;
  KeReleaseSpinLock(&ext->MotionLock, old);
  return ready;
}

const Kind kKinds[] = {
    {"event", IOCTL_ZORV_WAIT_EVENT, 20, ProduceEvent, EventReady},
    {"live", IOCTL_ZORV_WAIT_LIVE, 40, ProduceLive, LiveReady},
    {"snapshot", IOCTL_ZORV_WAIT_SNAPSHOT, 36, ProduceSnapshot, SnapshotReady},
    {"motion", IOCTL_ZORV_WAIT_MOTION, 76, ProduceMotion, MotionReady},
    {"status", IOCTL_ZORV_WAIT_STATUS_EVENT, 12, ProduceStatus, StatusReady},
};

// One DPC per worker, each producing once of the kind in turn.
class Producers {
 public:
  // One DPC per worker, each aimed at processor i and given this as its context, so queued DPCs
  // run on different workers at once.
  Producers(DEVICE_EXTENSION* ext, const Kind* kind) : ext_(ext), kind_(kind), dpcs_(DpcWorkerCount()) {
    for (size_t i = 0; i < dpcs_.size(); ++i) {
      KeInitializeDpc(&dpcs_[i], Run, this);
      KeSetTargetProcessorDpc(&dpcs_[i], static_cast<CCHAR>(i));
    }
  }
  // Flushing waits for any queued DPC, so none runs Run with this after the object is gone.
  ~Producers() { KeFlushQueuedDpcs(); }
  // Queues the DPCs of the first min(n, worker count) workers; n of zero queues nothing.
  void Queue(size_t n) {
    for (size_t i = 0; i < n && i < dpcs_.size(); ++i) KeInsertQueueDpc(&dpcs_[i], nullptr, nullptr);
  }

 private:
  // fetch_add hands each run a distinct n even when DPCs on several workers run at the same
  // moment.
  static void Run(KDPC*, void* context, void*, void*) {
    auto* self = static_cast<Producers*>(context);
    self->kind_->produce(self->ext_, self->count_.fetch_add(1));
  }
  DEVICE_EXTENSION* ext_;
  const Kind* kind_;
  std::vector<KDPC> dpcs_;
  std::atomic<ULONG> count_{0};
};

void MaskTheTick(DEVICE_EXTENSION* ext) {
  SynchronizeWithInterrupt(ext, [](DEVICE_EXTENSION* e) {
    e->RegisterShadow[0] &= ~kTickEnable;
    WriteRegister(e->Registers, kRegInterruptEnable, e->RegisterShadow[0]);
  });
  KeFlushQueuedDpcs();
}

TEST(WaitRequestsRace, EachRequestCompletesOnceAndNoneWaitsWhileItsDataIsThere) {
  Baseline baseline;
  auto driver = LoadCapdrv();
  // At least two workers are needed for producers to run concurrently.
  ASSERT_GE(DpcWorkerCount(), 2u);
  {
    OpenedCard card(*driver);
    ASSERT_TRUE(card.Open());
    DEVICE_EXTENSION* ext = card.Ext();
    ULONG bytes = 0;
    ASSERT_EQ(card.handle->Control(IOCTL_ZORV_START, nullptr, 0, nullptr, 0, &bytes), STATUS_SUCCESS);
    MaskTheTick(ext);  // only the test's producers make events
    // A fixed seed makes every round's spins, cancel choice and producer count the same on each
    // run.
    std::mt19937 random(21);
    for (const Kind& kind : kKinds) {
      SCOPED_TRACE(kind.name);
      Producers producers(ext, &kind);
      // Per round: 0 to 63 yields before a possible cancel, a cancel in about one round of three,
      // and 0 to 2 producers queued just before the request, so production races the request being
      // issued.
      for (int round = 0; round < 300; ++round) {
        const int spins = static_cast<int>(random() % 64);
        const bool cancel = random() % 3 == 0;
        producers.Queue(random() % 3);
        PendingControl p = card.handle->ControlAsync(kind.code, nullptr, 0, kind.out);
        std::thread canceller([&] {
          for (int i = 0; i < spins; ++i) std::this_thread::yield();
          if (cancel) p.Cancel();
        });
        canceller.join();
        // After the join and the flush no producer or cancel is still running, so a request still
        // pending with its kind's data ready would be a missed wakeup.
        KeFlushQueuedDpcs();
        if (!p.Completed()) {
          EXPECT_FALSE(kind.ready(ext)) << "round " << round << ": a request waits while its data is there";
          p.Cancel();
        }
        // Bounded at 5000 so a request that never completes fails the test instead of hanging it.
        ASSERT_TRUE(p.Wait(5000));
        const NTSTATUS s = p.Status();
        EXPECT_TRUE(s == STATUS_SUCCESS || s == STATUS_CANCELLED) << s;
        // A success must report the full output length and a cancel zero bytes.
        EXPECT_EQ(p.BytesReturned(), s == STATUS_SUCCESS ? kind.out : 0u);
      }
    }
    EXPECT_EQ(KernelFaultCount(), baseline.faults) << LastKernelFault();
  }
  // The driver is unloaded before the baseline is checked, so whatever it held must have been
  // given back by then.
  driver.reset();
  baseline.ExpectRestored();
}

}  // namespace
}  // namespace capdrv::testing
