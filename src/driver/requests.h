// Completing requests and mapping kernel memory into the opening process.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

// Sets the request's status and byte count and completes it without a boost.
NTSTATUS CompleteRequest(IRP* irp, NTSTATUS status, ULONG_PTR information);

// The views mapped into one opener, released by its cleanup.
struct UserViews {
  static constexpr int kMax = 40;
  int count = 0;
  struct {
    void* user;
    MDL* mdl;
  } views[kMax];
};

// Maps [kernelAddress, kernelAddress + length) of non-paged memory (or the
// register window) into the current process and returns the user address,
// or null when it cannot be mapped. The descriptor is kept in the extension
// as the most recent one and in views, which owns it.
void* MapToUser(DEVICE_EXTENSION* ext, UserViews* views, void* kernelAddress, ULONG length);
// Unmaps and frees what views holds; runs in the opener's process.
void ReleaseUserViews(DEVICE_EXTENSION* ext, UserViews* views);

// Passes the request to the lower device without a completion routine.
NTSTATUS ForwardIrp(DEVICE_OBJECT* device, IRP* irp);

}  // namespace capdrv
