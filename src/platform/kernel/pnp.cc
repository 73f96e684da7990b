/*
 * Simulates plug-and-play for a driver under test. A single bus driver owns every physical device
 * object and completes the requests that reach the bottom of a stack. LoadedDriver runs a driver's
 * entry routine, and PnpDevice moves a device through Add, Start, Stop or SurpriseRemove, then
 * Remove. Each step first checks the current state, reports misuse as a kernel fault and refuses
 * it with STATUS_INVALID_DEVICE_STATE. Requests go to the top of the stack through SendPnpRequest,
 * which waits for completion, so every step is synchronous.
 */
#include "platform/kernel/pnp.h"

#include <cstring>

namespace kernel {

namespace {

// The bus driver that owns every physical device object: it completes the
// plug-and-play requests that reach the bottom of a stack.
NTSTATUS BusDispatchPnp(DEVICE_OBJECT*, IRP* irp) {
  IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
  // Only these four minors are marked successful; any other minor keeps whatever status the upper
  // drivers set.
  switch (s->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    default:
      break;  // keeps the status the upper drivers left
  }
  // The status is read before IoCompleteRequest, because completion hands the IRP back to its
  // sender.
  NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// What a driver does with a request it has no routine for.
NTSTATUS RefuseRequest(DEVICE_OBJECT*, IRP* irp) {
  // Information is zeroed so that no bytes are reported as transferred.
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

DRIVER_OBJECT* BusDriver() {
  // Built once, on the first call, by a function-local static; it is never deleted.
  static DRIVER_OBJECT* bus = [] {
    auto* d = new DRIVER_OBJECT;
    d->name = "\\Driver\\ZorvBus";
    d->DriverExtension = &d->extensionStorage;
    // Every major function refuses first; only IRP_MJ_PNP is then routed to the bus handler.
    for (auto& f : d->MajorFunction) f = RefuseRequest;
    d->MajorFunction[IRP_MJ_PNP] = BusDispatchPnp;
    return d;
  }();
  return bus;
}

}  // namespace

CM_PARTIAL_RESOURCE_DESCRIPTOR MemoryResource(PHYSICAL_ADDRESS start, ULONG length) {
  CM_PARTIAL_RESOURCE_DESCRIPTOR d;
  // Zeroing first leaves every field and union member that is not set below at zero.
  std::memset(&d, 0, sizeof d);
  d.Type = CmResourceTypeMemory;
  d.ShareDisposition = CmResourceShareDeviceExclusive;
  d.u.Memory.Start = start;
  d.u.Memory.Length = length;
  return d;
}

CM_PARTIAL_RESOURCE_DESCRIPTOR InterruptResource(ULONG vector, ULONG level, KAFFINITY affinity,
                                                 bool latched, bool shared) {
  CM_PARTIAL_RESOURCE_DESCRIPTOR d;
  std::memset(&d, 0, sizeof d);
  d.Type = CmResourceTypeInterrupt;
  d.ShareDisposition = shared ? CmResourceShareShared : CmResourceShareDeviceExclusive;
  d.Flags = latched ? CM_RESOURCE_INTERRUPT_LATCHED : CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
  d.u.Interrupt.Level = level;
  d.u.Interrupt.Vector = vector;
  d.u.Interrupt.Affinity = affinity;
  return d;
}

CM_RESOURCE_LIST MakeResourceList(const CM_PARTIAL_RESOURCE_DESCRIPTOR* descriptors, ULONG count) {
  CM_RESOURCE_LIST list;
  std::memset(&list, 0, sizeof list);
  list.Count = 1;
  CM_PARTIAL_RESOURCE_LIST& partial = list.List[0].PartialResourceList;
  partial.Version = 1;
  partial.Revision = 1;
  // Entries beyond kMaxPartialDescriptors are dropped. descriptors must hold at least
  // partial.Count entries, and a count of 0 copies nothing.
  partial.Count = count < static_cast<ULONG>(kMaxPartialDescriptors) ? count : kMaxPartialDescriptors;
  for (ULONG i = 0; i < partial.Count; ++i) partial.PartialDescriptors[i] = descriptors[i];
  return list;
}

std::unique_ptr<LoadedDriver> LoadedDriver::Load(const char* name, PDRIVER_INITIALIZE entry,
                                                 NTSTATUS* status) {
  std::unique_ptr<LoadedDriver> driver(new LoadedDriver);
  DRIVER_OBJECT& d = driver->object_;
  d.name = name;
  d.DriverExtension = &d.extensionStorage;
  // The defaults are installed before entry runs, so any major the driver leaves unset refuses the
  // request.
  for (auto& f : d.MajorFunction) f = RefuseRequest;
  UNICODE_STRING registryPath;
  *status = entry(&d, &registryPath);
  // On failure the unique_ptr deletes the driver, so the destructor still runs DriverUnload if
  // entry had set it.
  if (!NT_SUCCESS(*status)) return nullptr;
  return driver;
}

LoadedDriver::~LoadedDriver() {
  // The fault is reported, but unloading goes ahead.
  if (object_.DeviceObject) ReportKernelFault("driver unloaded with devices left");
  if (object_.DriverUnload) object_.DriverUnload(&object_);
}

PnpDevice::PnpDevice(LoadedDriver& driver) : driver_(driver) {
  IoCreateDevice(BusDriver(), 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pdo_);
  // Clears the initializing flag on the new physical device object.
  pdo_->Flags &= ~DO_DEVICE_INITIALIZING;
}

PnpDevice::~PnpDevice() {
  if (pdo_->AttachedDevice) ReportKernelFault("physical device deleted with a driver attached");
  IoDeleteDevice(pdo_);
}

DEVICE_OBJECT* PnpDevice::FunctionalDevice() {
  // With nothing attached, the top of the stack is the physical device object itself, so the
  // result is null.
  DEVICE_OBJECT* top = IoGetAttachedDevice(pdo_);
  return top == pdo_ ? nullptr : top;
}

// Returns its condition, so each caller can check, report and refuse in one expression.
bool PnpDevice::Allowed(bool allowed, const char* misuse) {
  if (!allowed) ReportKernelFault(misuse);
  return allowed;
}

NTSTATUS PnpDevice::Add() {
  // A removed device may be added again.
  if (!Allowed(state_ == State::kNoDriver || state_ == State::kRemoved,
               "AddDevice for a device that has its driver")) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  PDRIVER_ADD_DEVICE add = driver_.Object()->DriverExtension->AddDevice;
  // Without an AddDevice routine the call fails with no fault and leaves the state unchanged.
  if (!add) return STATUS_NOT_IMPLEMENTED;
  NTSTATUS status = add(driver_.Object(), pdo_);
  if (NT_SUCCESS(status)) state_ = State::kAdded;
  return status;
}

NTSTATUS PnpDevice::Start(const CM_RESOURCE_LIST& raw, const CM_RESOURCE_LIST& translated) {
  // A double start is tested first so that it gets its own message; short-circuiting means at most
  // one fault is reported.
  if (!Allowed(state_ != State::kStarted, "start of a device that is started already") ||
      !Allowed(state_ == State::kAdded || state_ == State::kStopped,
               "start of a device that is not added or is removed")) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  NTSTATUS status = Send(IRP_MN_START_DEVICE, &raw, &translated);
  // The state advances only on success, so a failed start leaves the device added or stopped and
  // can be retried.
  if (NT_SUCCESS(status)) state_ = State::kStarted;
  return status;
}

NTSTATUS PnpDevice::Stop() {
  if (!Allowed(state_ == State::kStarted, "stop of a device that is not started")) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  NTSTATUS status = Send(IRP_MN_STOP_DEVICE, nullptr, nullptr);
  state_ = State::kStopped;  // a stop cannot fail
  return status;
}

NTSTATUS PnpDevice::SurpriseRemove() {
  if (!Allowed(state_ == State::kAdded || state_ == State::kStarted || state_ == State::kStopped,
               "surprise removal of a device that is not added or is removed")) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  NTSTATUS status = Send(IRP_MN_SURPRISE_REMOVAL, nullptr, nullptr);
  // The new state is taken whatever status the drivers return.
  state_ = State::kSurpriseRemoved;
  return status;
}

NTSTATUS PnpDevice::Remove() {
  // Remove is accepted from any state with a driver, including after a surprise removal.
  if (!Allowed(state_ != State::kNoDriver && state_ != State::kRemoved,
               "removal of a device that is not added or is removed")) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  NTSTATUS status = Send(IRP_MN_REMOVE_DEVICE, nullptr, nullptr);
  state_ = State::kRemoved;
  return status;
}

NTSTATUS PnpDevice::SendPnp(UCHAR minor) {
  // Other minors are refused only after a surprise removal, and they never change the state.
  if (!Allowed(state_ != State::kSurpriseRemoved,
               "plug-and-play request to a surprise-removed device")) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  return Send(minor, nullptr, nullptr);
}

NTSTATUS PnpDevice::Send(UCHAR minor, const CM_RESOURCE_LIST* raw,
                         const CM_RESOURCE_LIST* translated) {
  // The misuse is reported, but the request is still sent.
  if (KeGetCurrentIrql() != PASSIVE_LEVEL || CurrentUserProcess()) {
    ReportKernelFault("plug-and-play request sent outside a system thread");
  }
  return SendPnpRequest(IoGetAttachedDevice(pdo_), minor, raw, translated);
}

NTSTATUS SendPnpRequest(DEVICE_OBJECT* top, UCHAR minor, const CM_RESOURCE_LIST* raw,
                        const CM_RESOURCE_LIST* translated) {
  // The top device's StackSize gives one stack location for each driver in the stack.
  IRP* irp = IoAllocateIrp(top->StackSize);
  // A copy per request, as the system hands each start its own lists.
  CM_RESOURCE_LIST rawCopy{}, translatedCopy{};
  IO_STACK_LOCATION* s = IoGetNextIrpStackLocation(irp);
  s->MajorFunction = IRP_MJ_PNP;
  s->MinorFunction = minor;
  // Resource lists are attached only when raw is given, and translated falls back to raw.
  if (raw) {
    rawCopy = *raw;
    translatedCopy = translated ? *translated : *raw;
    s->Parameters.StartDevice.AllocatedResources = &rawCopy;
    s->Parameters.StartDevice.AllocatedResourcesTranslated = &translatedCopy;
  }
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // Capturing done by reference is valid because this function waits for the event before it
  // returns.
  irp->onCompleted = [&done](IRP*) { KeSetEvent(&done, 0, FALSE); };
  IoCallDriver(top, irp);
  // Waiting makes the call synchronous even if a driver pends the IRP; the value IoCallDriver
  // returns is ignored in favour of the IRP's final status.
  KeWaitForSingleObject(&done, nullptr);
  NTSTATUS status = irp->IoStatus.Status;
  // The IRP is freed only after its status has been read.
  IoFreeIrp(irp);
  return status;
}

}  // namespace kernel
