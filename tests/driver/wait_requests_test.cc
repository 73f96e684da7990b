// The waiting requests one by one: what each takes at once, where it parks,
// which producer completes it, the jump of a reader more than a ring behind,
// the newer request that replaces an older, data that comes between a
// request's look and its park, and STOP with all seven slots taken.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "control_fixture.h"
#include "driver/control/wait_requests.h"
#include "driver/interrupts/interrupts.h"
#include "driver/live/live_paths.h"
#include "driver/parked_requests.h"

namespace capdrv::testing {
namespace {

// START runs in SetUp because waiting requests are refused without it. TearDown removes the park
// hook so it cannot fire in a later case.
class WaitRequests : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    ASSERT_EQ(Send(IOCTL_ZORV_START, {}, 0).status, STATUS_SUCCESS);
  }
  void TearDown() override {
    SetWaitParkHook(nullptr);
    ControlTest::TearDown();
  }
  // Sends the request asynchronously, passing a null input pointer when the input is empty.
  PendingControl Wait(ULONG code, ULONG out, const Bytes& in = {}) {
    return card_->handle->ControlAsync(code, in.empty() ? nullptr : in.data(), static_cast<ULONG>(in.size()), out);
  }
  // An event as the interrupt routine's DPC logs it (preview DMA: channel 0).
  void LogEvent(ULONG ms) {
    DispatchDpc(nullptr, card_->card.pnp.FunctionalDevice(), reinterpret_cast<void*>(uintptr_t{EventWord(6, 0)}),
                reinterpret_cast<void*>(uintptr_t{ms}));
  }
  // Stores each entry's sequence number as its ChipTime, so reply word 2 shows which entry was
  // returned. The index wraps at kMotionEntries.
  void AddMotionEntries(ULONG n) {
    KIRQL old;
    KeAcquireSpinLock(&Ext()->MotionLock, &old);
    for (ULONG i = 0; i < n; ++i) {
      MotionRing& m = Ext()->Motion;
      m.Entry[m.WriteCount % kMotionEntries].ChipTime = m.WriteCount;
      ++m.WriteCount;
    }
    KeReleaseSpinLock(&Ext()->MotionLock, old);
  }
};

// After 40 events, a reader starting at 0 is more than a ring behind. It jumps to event 8 and
// reads 8 to 39, the newest 32, in order; then it parks until event 2000 completes it.
TEST_F(WaitRequests, AnEventReaderFortyBehindGetsTheNewest32InOrderThenWaits) {
  for (ULONG i = 0; i < 40; ++i) LogEvent(1000 + i);
  for (ULONG i = 8; i < 40; ++i) {
    Reply r = Send(IOCTL_ZORV_WAIT_EVENT, {}, 20);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.bytes, 20u);
    EXPECT_EQ(Word(r.out, 3), 6u);
    EXPECT_EQ(Word(r.out, 4), 1000 + i) << "in order, each once";
  }
  PendingControl p = Wait(IOCTL_ZORV_WAIT_EVENT, 20);
  EXPECT_FALSE(p.Completed()) << "all read";
  LogEvent(2000);
  ASSERT_TRUE(p.Wait(1000));
  EXPECT_EQ(p.Status(), STATUS_SUCCESS);
  EXPECT_EQ(zorv::LoadLE32(p.Output().data() + 16), 2000u);
}

// After 20 entries, the oldest one still held is entry 4, so the reader gets 4 to 19. Entry 20
// reaches the parked request only through HandOverMotion.
TEST_F(WaitRequests, AMotionReaderMoreThanARingBehindJumpsToTheOldestHeld) {
  AddMotionEntries(20);
  for (ULONG i = 4; i < 20; ++i) {
    Reply r = Send(IOCTL_ZORV_WAIT_MOTION, {}, 76);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.bytes, 76u);
    EXPECT_EQ(Word(r.out, 2), i);
  }
  PendingControl p = Wait(IOCTL_ZORV_WAIT_MOTION, 76);
  EXPECT_FALSE(p.Completed());
  AddMotionEntries(1);
  HandOverMotion(Ext());
  ASSERT_TRUE(p.Wait(1000));
  EXPECT_EQ(p.Status(), STATUS_SUCCESS);
  EXPECT_EQ(zorv::LoadLE32(p.Output().data() + 8), 20u);
}

// GET returns the record and leaves it marked new, so WAIT returns it at once and clears New. A
// parked WAIT then receives the next handover directly, and New stays false.
TEST_F(WaitRequests, AStatusRecordGoesToTheWaitingRequestOrIsKeptAsNew) {
  ZORV_STATUS_EVENT_RECORD record{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
  HandOverStatusEvent(Ext(), record);
  Reply got = Send(IOCTL_ZORV_GET_STATUS_EVENT, {}, 12);
  EXPECT_EQ(got.bytes, 12u);
  EXPECT_EQ(got.out, Bytes(record.Bytes, record.Bytes + 12));
  Reply waited = Send(IOCTL_ZORV_WAIT_STATUS_EVENT, {}, 12);
  EXPECT_EQ(waited.status, STATUS_SUCCESS) << "GET left it new";
  EXPECT_EQ(waited.out, got.out);

  PendingControl p = Wait(IOCTL_ZORV_WAIT_STATUS_EVENT, 12);
  EXPECT_FALSE(p.Completed()) << "taken: no longer new";
  record.Bytes[0] = 0x55;
  HandOverStatusEvent(Ext(), record);
  ASSERT_TRUE(p.Wait(1000));
  EXPECT_EQ(p.Output()[0], 0x55);
  EXPECT_FALSE(Ext()->Status.New) << "the waiting request had it";
}

// Audio on channels 4 and 9 is returned first, lowest channel first, before the preview on channel
// 1. Each audio record writes register 0x404C twice, so two records add 4 writes.
TEST_F(WaitRequests, LiveAudioComesBeforePreviewsAndTheLowestChannelFirst) {
  InterlockedOr(&Ext()->Live.PreviewReady, 1 << 1);
  InterlockedOr(&Ext()->Live.LiveAudioReady, (1 << 9) | (1 << 4));
  const uint64_t pulses = Model().WritesTo(0x404C);
  for (ULONG want : {4u, 9u}) {
    Reply r = Send(IOCTL_ZORV_WAIT_LIVE, {}, 40);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.bytes, 40u);
    EXPECT_EQ(InterlockedRead(&Ext()->Live.LiveAudioReady) & (1 << want), 0) << want;
  }
  EXPECT_EQ(Model().WritesTo(0x404C), pulses + 4) << "each audio record taken releases its slot: set, clear";
  EXPECT_EQ(Send(IOCTL_ZORV_WAIT_LIVE, {}, 40).status, STATUS_SUCCESS);
  EXPECT_EQ(InterlockedRead(&Ext()->Live.PreviewReady), 0);
  EXPECT_EQ(Model().WritesTo(0x404C), pulses + 4) << "a preview releases nothing";
  PendingControl p = Wait(IOCTL_ZORV_WAIT_LIVE, 40);
  EXPECT_FALSE(p.Completed());
  // The preview path only signals for enabled channels, so channel 7 is enabled before its frame
  // arrives.
  InterlockedOr(&Ext()->Live.PreviewEnabled, 1 << 7);
  OnPreviewFrame(7, nullptr, nullptr, 0, Ext());
  ASSERT_TRUE(p.Wait(1000));
  EXPECT_EQ(p.Status(), STATUS_SUCCESS);
  EXPECT_EQ(Word(p.Output(), 8), 7u) << "the preview's channel";
  EXPECT_EQ(InterlockedRead(&Ext()->Live.PreviewReady), 0) << "the waiting request had it";
}

// Data made ready between a request's look and its park finds no request to
// hand to: the request itself looks again.
void ProduceBetweenLookAndPark(DEVICE_EXTENSION* ext, int slot) {
  // The buffer is static because OnAudioBuffer is handed its address. The live slot gets channel 3
  // audio and the snapshot slot gets snapshot 5, just before each request parks.
  static UCHAR audioSlot[kAudioSlotBytes];
  if (slot == kSlotLive) {
    InterlockedOr(&ext->Live.LiveAudio, 1 << 3);
    OnAudioBuffer(3, kAudioSlotBytes, audioSlot, nullptr, 0, ext);
  }
  if (slot == kSlotSnapshot) HandOverSnapshot(ext, 5);
}

TEST_F(WaitRequests, DataThatComesBetweenTheLookAndTheParkIsNotLeftWaiting) {
  SetWaitParkHook(ProduceBetweenLookAndPark);
  for (ULONG code : {IOCTL_ZORV_WAIT_LIVE, IOCTL_ZORV_WAIT_SNAPSHOT}) {
    PendingControl p = Wait(code, code == IOCTL_ZORV_WAIT_LIVE ? 40 : 36);
    ASSERT_TRUE(p.Wait(1000)) << std::hex << code;
    EXPECT_EQ(p.Status(), STATUS_SUCCESS);
  }
  EXPECT_EQ(InterlockedRead(&Ext()->Live.LiveAudioReady), 0);
  EXPECT_EQ(InterlockedRead(&Ext()->Snapshots.ReadyMask), 0);
  // No request may remain parked; each one took the data that arrived during its own park.
  for (IRP* slot : Ext()->ParkedRequests) EXPECT_EQ(slot, nullptr);
}

TEST_F(WaitRequests, ANewerRequestOfAKindCancelsTheOlder) {
  for (ULONG code : {IOCTL_ZORV_WAIT_EVENT, IOCTL_ZORV_WAIT_MOTION, IOCTL_ZORV_WAIT_SNAPSHOT}) {
    // Output lengths per kind: 20 bytes for events, 76 for motion, 36 for snapshots.
    const ULONG out = code == IOCTL_ZORV_WAIT_EVENT ? 20 : code == IOCTL_ZORV_WAIT_MOTION ? 76 : 36;
    PendingControl first = Wait(code, out);
    PendingControl second = Wait(code, out);
    ASSERT_TRUE(first.Wait(1000));
    EXPECT_EQ(first.Status(), STATUS_CANCELLED);
    EXPECT_EQ(first.BytesReturned(), 0u);
    EXPECT_FALSE(second.Completed());
    EXPECT_TRUE(second.Cancel());
    ASSERT_TRUE(second.Wait(1000));
    EXPECT_EQ(second.Status(), STATUS_CANCELLED);
  }
}

TEST_F(WaitRequests, PictureCaptureStoresItsRequestAndWaitsOnlyWithOne) {
  // The record words are channel, flags, request and size code. Channel 16 is out of range, so
  // nothing is stored and the request is refused; a 12-byte record is too short.
  Reply r = Send(IOCTL_ZORV_CAPTURE_PICTURE, Record(16, {16, 3, 1, 7}), 56);
  EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER) << "channel 16 stores nothing: no request";
  EXPECT_EQ(Ext()->Capture.Flags, 0u);
  EXPECT_EQ(Send(IOCTL_ZORV_CAPTURE_PICTURE, Record(12, {2, 3, 1}), 56).status, STATUS_INVALID_PARAMETER)
      << "under 16 bytes";

  PendingControl p = Wait(IOCTL_ZORV_CAPTURE_PICTURE, 56, Record(16, {2, 3, 1, 7}));
  EXPECT_FALSE(p.Completed());
  EXPECT_EQ(Ext()->Capture.Channel, 2u);
  EXPECT_EQ(Ext()->Capture.Request, 1u);
  EXPECT_EQ(Ext()->Capture.SizeCode, 7u);
  // The newer request completes the parked one, but channel 16 stores neither channel nor flags,
  // so channel 2 and flags 3 remain.
  PendingControl again = Wait(IOCTL_ZORV_CAPTURE_PICTURE, 56, Record(16, {16, 4, 0, 0}));
  EXPECT_TRUE(p.Wait(1000)) << "replaced by the newer";
  EXPECT_FALSE(again.Completed()) << "the stored request, on the stored channel";
  EXPECT_EQ(Ext()->Capture.Channel, 2u);
  EXPECT_EQ(Ext()->Capture.Flags, 3u) << "channel 16 stores no flags either";
  PendingControl third = Wait(IOCTL_ZORV_CAPTURE_PICTURE, 56, Record(16, {5, 4, 0, 0}));
  EXPECT_TRUE(again.Wait(1000));
  EXPECT_EQ(Ext()->Capture.Channel, 5u);
  // Flags 4 are ORed into 3, giving 7. Bit 0 of 4 is clear, so the stored request 1 is kept.
  EXPECT_EQ(Ext()->Capture.Flags, 7u) << "ORed";
  EXPECT_EQ(Ext()->Capture.Request, 1u) << "flag bit 0 clear: the stored request stays";
  EXPECT_TRUE(third.Cancel());
  third.Wait(1000);
}

// An older capture request cancelled by another thread while a newer one has
// stored its request and not yet parked: the cancel, which clears the stored
// request while the older one is parked, waits for the newer one's park and
// then leaves its request be.
PendingControl* olderCapture = nullptr;
// The hook's thread handle. The test joins it after the newer request returns.
std::thread canceller;
// Starts the older request's cancel on another thread, then sleeps 50 ms so the cancel can get as
// far as waiting on the newer request's park.
void CancelTheOlderCaptureBeforeThePark(DEVICE_EXTENSION*, int slot) {
  if (slot != kSlotPicture || !olderCapture) return;
  canceller = std::thread([] { olderCapture->Cancel(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // as far as the cancel gets
}

// The older request stores request 4 and the newer one stores 5. After the race, only the newer
// request's own cancel may clear the stored 5.
TEST_F(WaitRequests, AnOlderCaptureCancelledJustBeforeANewerParksLeavesTheNewerOnesRequest) {
  PendingControl older = Wait(IOCTL_ZORV_CAPTURE_PICTURE, 56, Record(16, {2, 1, 4, 0}));
  olderCapture = &older;
  SetWaitParkHook(CancelTheOlderCaptureBeforeThePark);
  PendingControl newer = Wait(IOCTL_ZORV_CAPTURE_PICTURE, 56, Record(16, {2, 1, 5, 0}));
  canceller.join();
  olderCapture = nullptr;
  ASSERT_TRUE(older.Wait(1000));
  EXPECT_EQ(older.Status(), STATUS_CANCELLED);
  EXPECT_FALSE(newer.Completed());
  EXPECT_NE(Ext()->ParkedRequests[kSlotPicture], nullptr);
  EXPECT_EQ(Ext()->Capture.Request, 5u) << "the newer request is parked with its request";
  EXPECT_TRUE(newer.Cancel());
  ASSERT_TRUE(newer.Wait(1000));
  EXPECT_EQ(Ext()->Capture.Request, 0u) << "its own cancel clears it";
}

// All seven slots are filled. STOP cancels the first six with 0 bytes and clears Started, while
// the picture capture stays parked.
TEST_F(WaitRequests, StopWithSevenParkedCancelsSixAndKeepsThePictureCapture) {
  PendingControl parked[] = {Wait(IOCTL_ZORV_WAIT_EVENT, 20),        Wait(IOCTL_ZORV_WAIT_LIVE, 40),
                             Wait(IOCTL_ZORV_WAIT_STREAM, 100),      Wait(IOCTL_ZORV_WAIT_STATUS_EVENT, 12),
                             Wait(IOCTL_ZORV_WAIT_SNAPSHOT, 36),     Wait(IOCTL_ZORV_WAIT_MOTION, 76),
                             Wait(IOCTL_ZORV_CAPTURE_PICTURE, 56, Record(16, {1, 1, 1}))};
  for (IRP* slot : Ext()->ParkedRequests) EXPECT_NE(slot, nullptr);
  ASSERT_EQ(Send(IOCTL_ZORV_STOP, {}, 0).status, STATUS_SUCCESS);
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(parked[i].Wait(1000)) << i;
    EXPECT_EQ(parked[i].Status(), STATUS_CANCELLED);
    EXPECT_EQ(parked[i].BytesReturned(), 0u);
  }
  EXPECT_FALSE(parked[6].Completed());
  EXPECT_NE(Ext()->ParkedRequests[kSlotPicture], nullptr);
  EXPECT_EQ(InterlockedRead(&Ext()->Started), 0);
  EXPECT_EQ(Send(IOCTL_ZORV_WAIT_EVENT, {}, 20).status, STATUS_INVALID_PARAMETER) << "needs START";
  // The close cancels what is still parked.
}

}  // namespace
}  // namespace capdrv::testing
