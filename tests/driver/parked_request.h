// A control request the test builds and sends itself, so that it can cancel
// it at any moment, also before the driver set its cancel routine.
#pragma once

#include <atomic>
#include <vector>

#include "platform/kernel/kernel.h"

namespace capdrv::testing {

class RawControl {
 public:
  RawControl(DEVICE_OBJECT* device, ULONG code, ULONG outputLength) : buffer_(outputLength + 8) {
    irp_ = IoAllocateIrp(device->StackSize);
    irp_->AssociatedIrp.SystemBuffer = buffer_.data();
    IO_STACK_LOCATION* s = IoGetNextIrpStackLocation(irp_);
    s->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    s->Parameters.DeviceIoControl.IoControlCode = code;
    s->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    irp_->onCompleted = [this](IRP* irp) {
      status_ = irp->IoStatus.Status;
      bytes_ = irp->IoStatus.Information;
      completions_.fetch_add(1);
    };
    device_ = device;
  }
  ~RawControl() { IoFreeIrp(irp_); }
  RawControl(const RawControl&) = delete;
  RawControl& operator=(const RawControl&) = delete;

  NTSTATUS Send() { return IoCallDriver(device_, irp_); }
  // IoCancelIrp, at any time.
  void Cancel() { IoCancelIrp(irp_); }
  IRP* Irp() { return irp_; }
  int Completions() const { return completions_.load(); }
  NTSTATUS Status() const { return status_; }
  ULONG_PTR Bytes() const { return bytes_; }
  const std::vector<uint8_t>& Buffer() const { return buffer_; }

 private:
  DEVICE_OBJECT* device_;
  IRP* irp_;
  std::vector<uint8_t> buffer_;
  std::atomic<int> completions_{0};
  NTSTATUS status_ = STATUS_PENDING;
  ULONG_PTR bytes_ = 0;
};

}  // namespace capdrv::testing
