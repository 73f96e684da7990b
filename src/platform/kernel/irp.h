// I/O requests: one IRP per request with a stack location for each device it
// passes through, one system buffer for buffered transfers, completion
// routines, pending requests and cancel routines.
#pragma once

#include <functional>

#include "platform/kernel/memory.h"
#include "platform/kernel/sync.h"

namespace kernel {

struct DEVICE_OBJECT;
struct FILE_OBJECT;
struct IRP;
struct CM_RESOURCE_LIST;

constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_READ = 0x03;
constexpr UCHAR IRP_MJ_WRITE = 0x04;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr UCHAR IRP_MJ_POWER = 0x16;
constexpr UCHAR IRP_MJ_PNP = 0x1B;
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
constexpr UCHAR IRP_MN_QUERY_CAPABILITIES = 0x09;
constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;

constexpr UCHAR SL_PENDING_RETURNED = 0x01;
constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

constexpr KIRQL IO_NO_INCREMENT = 0;

constexpr ULONG METHOD_BUFFERED = 0;
constexpr ULONG FILE_ANY_ACCESS = 0;
constexpr ULONG FILE_READ_ACCESS = 1;
constexpr ULONG FILE_WRITE_ACCESS = 2;
constexpr ULONG CTL_CODE(ULONG deviceType, ULONG function, ULONG method, ULONG access) {
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

using PDRIVER_DISPATCH = NTSTATUS (*)(DEVICE_OBJECT* device, IRP* irp);
using PDRIVER_CANCEL = void (*)(DEVICE_OBJECT* device, IRP* irp);
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(DEVICE_OBJECT* device, IRP* irp, void* context);

struct IO_STATUS_BLOCK {
  NTSTATUS Status = STATUS_SUCCESS;
  ULONG_PTR Information = 0;
};

struct IO_STACK_LOCATION {
  UCHAR MajorFunction = 0;
  UCHAR MinorFunction = 0;
  UCHAR Flags = 0;
  UCHAR Control = 0;
  struct {
    struct {
      ULONG OutputBufferLength = 0;
      ULONG InputBufferLength = 0;
      ULONG IoControlCode = 0;
    } DeviceIoControl;
    struct {
      CM_RESOURCE_LIST* AllocatedResources = nullptr;
      CM_RESOURCE_LIST* AllocatedResourcesTranslated = nullptr;
    } StartDevice;
  } Parameters;
  DEVICE_OBJECT* DeviceObject = nullptr;
  FILE_OBJECT* FileObject = nullptr;
  PIO_COMPLETION_ROUTINE CompletionRoutine = nullptr;
  void* Context = nullptr;
};

constexpr int kMaxIrpStack = 8;

struct IRP {
  IO_STATUS_BLOCK IoStatus;
  struct {
    void* SystemBuffer = nullptr;
  } AssociatedIrp;
  MDL* MdlAddress = nullptr;
  std::atomic<BOOLEAN> Cancel{FALSE};
  KIRQL CancelIrql = PASSIVE_LEVEL;
  std::atomic<PDRIVER_CANCEL> CancelRoutine{nullptr};  // changed through IoSetCancelRoutine
  BOOLEAN PendingReturned = FALSE;
  KPROCESSOR_MODE RequestorMode = KernelMode;
  int StackCount = 0;
  int CurrentLocation = 0;  // index of the current stack location; StackCount before the first call
  IO_STACK_LOCATION Stack[kMaxIrpStack];

  // The originator's: called once when the last completion routine is done.
  std::function<void(IRP*)> onCompleted;
  std::atomic<int> completions{0};
};

// Allocates a request for a stack of stackSize devices (freed by IoFreeIrp).
PLAT_API IRP* IoAllocateIrp(int stackSize);
PLAT_API void IoFreeIrp(IRP* irp);

PLAT_API IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp);
PLAT_API IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp);
PLAT_API void IoCopyCurrentIrpStackLocationToNext(IRP* irp);
PLAT_API void IoSkipCurrentIrpStackLocation(IRP* irp);
PLAT_API void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, void* context,
                                     BOOLEAN invokeOnSuccess, BOOLEAN invokeOnError,
                                     BOOLEAN invokeOnCancel);
PLAT_API void IoMarkIrpPending(IRP* irp);

// Passes the request to device (the next stack location becomes current).
PLAT_API NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp);
// Runs the completion routines upwards and hands the request back to its
// originator; a second completion of one request is reported as a fault.
PLAT_API void IoCompleteRequest(IRP* irp, KIRQL priorityBoost);

// Returns the previous cancel routine (an atomic exchange).
PLAT_API PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine);
PLAT_API void IoAcquireCancelSpinLock(KIRQL* irql);
PLAT_API void IoReleaseCancelSpinLock(KIRQL irql);
// Marks the request cancelled and runs its cancel routine if one is set
// (with the cancel spin lock held, which the routine releases).
PLAT_API BOOLEAN IoCancelIrp(IRP* irp);

}  // namespace kernel
