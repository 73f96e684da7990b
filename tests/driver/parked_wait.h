// A waiting request (WAIT_LIVE, WAIT_MOTION, WAIT_STATUS_EVENT) as the
// control interface parks it, for tests of the paths that complete it: the
// request holds the remove lock and sits in its slot until a completion, its
// record in the output buffer.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "driver/device_extension.h"
#include "driver/parked_requests.h"

namespace capdrv::testing {

class ParkedWait {
 public:
  ParkedWait(DEVICE_EXTENSION* ext, ULONG outputBytes) : ext_(ext), out_(outputBytes) {
    irp_ = IoAllocateIrp(ext->DeviceObject->StackSize);
    irp_->AssociatedIrp.SystemBuffer = out_.data();
    KeInitializeEvent(&done_, NotificationEvent, FALSE);
    irp_->onCompleted = [this](IRP* irp) {
      bytes_ = irp->IoStatus.Information;
      status_ = irp->IoStatus.Status;
      completed_ = true;
      KeSetEvent(&done_, 0, FALSE);
    };
  }
  ~ParkedWait() { IoFreeIrp(irp_); }
  ParkedWait(const ParkedWait&) = delete;
  ParkedWait& operator=(const ParkedWait&) = delete;

  void Park(ParkedSlot slot, PDRIVER_CANCEL cancel) {
    EXPECT_EQ(IoAcquireRemoveLock(&ext_->RemoveLock, irp_), STATUS_SUCCESS);
    ParkRequest(ext_, slot, irp_, cancel);
  }
  // Until a completion (the caller knows one comes).
  void Wait() { KeWaitForSingleObject(&done_, nullptr); }
  bool Completed() const { return completed_.load(); }
  NTSTATUS Status() const { return status_; }
  ULONG_PTR Bytes() const { return bytes_; }
  const UCHAR* Out() const { return out_.data(); }
  IRP* Irp() { return irp_; }

 private:
  DEVICE_EXTENSION* ext_;
  IRP* irp_;
  std::vector<UCHAR> out_;
  KEVENT done_;
  std::atomic<bool> completed_{false};
  NTSTATUS status_ = STATUS_PENDING;
  ULONG_PTR bytes_ = 0;
};

}  // namespace capdrv::testing
