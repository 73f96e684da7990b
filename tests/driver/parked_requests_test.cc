// The slots of the waiting requests: a request cancelled before its cancel
// routine was in place, the cancel routine, the take by a writer, the newer
// request replacing the older, cleanup and removal; a parked request keeps no
// plug-and-play transition waiting.
#include <gtest/gtest.h>

#include <memory>

#include "card_fixture.h"
#include "driver/control/device_control.h"
#include "driver/parked_requests.h"
#include "driver/request_gate.h"
#include "driver/stream_ring/stream_ring.h"
#include "parked_request.h"
#include "support/card_capture.h"

namespace capdrv::testing {
namespace {

class ParkedRequests : public StartedCardTest {
 protected:
  IRP* Slot(ParkedSlot slot) {
    return static_cast<IRP*>(
        InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&ext_->ParkedRequests[slot]), nullptr,
                                          nullptr));
  }
  void WriteUnit() {
    const UCHAR sps[8] = {0, 0, 0, 1, 0x27, 0x42, 0, 0};
    StreamRingWriteFrame(1, sizeof sps, sps, 0, nullptr, kUnitSps, 0, 0, ext_);
  }
  DEVICE_OBJECT* Device() { return card_->card.pnp.FunctionalDevice(); }
  // A request parked in a slot by the slot protocol itself, holding the remove
  // lock as one that came through dispatch.
  void ParkDirectly(RawControl& r, ParkedSlot slot, PDRIVER_CANCEL cancel) {
    ASSERT_EQ(IoAcquireRemoveLock(&ext_->RemoveLock, r.Irp()), STATUS_SUCCESS);
    r.Irp()->CurrentLocation = r.Irp()->StackCount - 1;
    r.Irp()->Stack[r.Irp()->CurrentLocation].DeviceObject = Device();
    EXPECT_EQ(ParkRequest(ext_, slot, r.Irp(), cancel), STATUS_PENDING);
  }
};

TEST_F(ParkedRequests, ARequestCancelledBeforeItsRoutineWasSetLeavesTheSlotAndCompletesOnce) {
  RawControl r(Device(), IOCTL_ZORV_WAIT_STREAM, 100);
  r.Irp()->Cancel = TRUE;  // as IoCancelIrp leaves a request with no routine yet
  EXPECT_EQ(r.Send(), STATUS_PENDING);
  EXPECT_EQ(r.Completions(), 1);
  EXPECT_EQ(r.Status(), STATUS_CANCELLED);
  EXPECT_EQ(r.Bytes(), 0u);
  EXPECT_EQ(Slot(kSlotStream), nullptr) << "no slot keeps a completed request";
  WriteUnit();
  EXPECT_EQ(r.Completions(), 1) << "the writer finds nothing to complete";
  EXPECT_EQ(InterlockedRead(&ext_->RequestsInFlight), 0);
}

TEST_F(ParkedRequests, TheCancelRoutineEmptiesItsSlotAndAWriterCompletesTheNextRequest) {
  RawControl first(Device(), IOCTL_ZORV_WAIT_STREAM, 100);
  EXPECT_EQ(first.Send(), STATUS_PENDING);
  EXPECT_EQ(Slot(kSlotStream), first.Irp());
  first.Cancel();
  EXPECT_EQ(first.Completions(), 1);
  EXPECT_EQ(first.Status(), STATUS_CANCELLED);
  EXPECT_EQ(Slot(kSlotStream), nullptr);

  RawControl second(Device(), IOCTL_ZORV_WAIT_STREAM, 100);
  EXPECT_EQ(second.Send(), STATUS_PENDING);
  WriteUnit();
  EXPECT_EQ(second.Completions(), 1);
  EXPECT_EQ(second.Status(), STATUS_SUCCESS);
  EXPECT_EQ(second.Bytes(), 100u);
  second.Cancel();
  EXPECT_EQ(second.Completions(), 1) << "a cancel after the completion does nothing";
}

// Once a request is in its slot a writer on another processor may complete
// it, and the I/O manager free it, before the park returns: the park must not
// touch it again. Here the older request's completion, as the newer one
// cancels it, stands for that writer.
TEST_F(ParkedRequests, ARequestCompletedAndFreedAsSoonAsItIsParkedIsNotTouchedAgain) {
  RawControl older(Device(), IOCTL_ZORV_WAIT_STREAM, 100);
  ASSERT_EQ(older.Send(), STATUS_PENDING);
  auto newer = std::make_unique<RawControl>(Device(), IOCTL_ZORV_WAIT_STREAM, 100);
  NTSTATUS newerStatus = STATUS_PENDING;
  older.Irp()->onCompleted = [&](IRP*) {
    IRP* taken = TakeParkedRequest(ext_, kSlotStream);
    ASSERT_EQ(taken, newer->Irp());
    CompleteParkedRequest(ext_, taken, STATUS_SUCCESS, 0);
    newerStatus = newer->Status();
    newer.reset();  // the I/O manager frees a completed request
  };
  EXPECT_EQ(newer->Send(), STATUS_PENDING);
  EXPECT_EQ(newer, nullptr);
  EXPECT_EQ(newerStatus, STATUS_SUCCESS);
  EXPECT_EQ(Slot(kSlotStream), nullptr);
  EXPECT_EQ(InterlockedRead(&ext_->RequestsInFlight), 0);
}

TEST_F(ParkedRequests, CleanupCancelsEverySlotButThePictureAndTheRemovalThatOneToo) {
  RawControl stream(Device(), IOCTL_ZORV_WAIT_STREAM, 100);
  RawControl event(Device(), 0, 20);
  RawControl picture(Device(), 0, 56);
  EXPECT_EQ(stream.Send(), STATUS_PENDING);
  ParkDirectly(event, kSlotEvent, CancelWaitEvent);
  ParkDirectly(picture, kSlotPicture, CancelCapturePicture);
  card_->Close();  // the client's cleanup
  EXPECT_EQ(stream.Completions(), 1);
  EXPECT_EQ(stream.Status(), STATUS_CANCELLED);
  EXPECT_EQ(event.Completions(), 1);
  EXPECT_EQ(picture.Completions(), 0);
  EXPECT_EQ(Slot(kSlotPicture), picture.Irp());
  EXPECT_EQ(card_->card.pnp.Stop(), STATUS_SUCCESS) << "a parked request holds no transition";
  EXPECT_EQ(picture.Completions(), 0);
  EXPECT_EQ(card_->card.pnp.Remove(), STATUS_SUCCESS);
  EXPECT_EQ(picture.Completions(), 1);
  EXPECT_EQ(picture.Status(), STATUS_CANCELLED);
}

}  // namespace
}  // namespace capdrv::testing
