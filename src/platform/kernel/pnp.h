// The plug-and-play side of the system: loading a driver, the bus's physical
// device for a card, resource lists, and the start, stop, surprise-removal and
// remove requests sent down the card's device stack.
#pragma once

#include <memory>
#include <string>

#include "platform/kernel/device.h"
#include "platform/kernel/resources.h"

namespace kernel {

// A loaded driver: its object, made by running the entry routine.
class PLAT_API LoadedDriver {
 public:
  // Null (and *status the entry's failure) when the entry routine fails.
  static std::unique_ptr<LoadedDriver> Load(const char* name, PDRIVER_INITIALIZE entry,
                                            NTSTATUS* status);
  ~LoadedDriver();  // runs the unload routine
  LoadedDriver(const LoadedDriver&) = delete;
  LoadedDriver& operator=(const LoadedDriver&) = delete;
  DRIVER_OBJECT* Object() { return &object_; }

 private:
  LoadedDriver() = default;
  DRIVER_OBJECT object_;
};

// One card as the bus reports it: the physical device object and the
// requests the system sends down the stack on it. Requests are sent from the
// calling thread, which must be at passive level and no client's.
//
// The device keeps its plug-and-play state: added (a driver's device on the
// stack), started, stopped, surprise-removed, removed. A request that its state
// does not allow (a start of a started device, a stop of one not started,
// anything but removal after a surprise removal, anything after removal) is
// not sent: it is reported as a kernel fault and refused with
// STATUS_INVALID_DEVICE_STATE. A failed start leaves the device as it was.
class PLAT_API PnpDevice {
 public:
  explicit PnpDevice(LoadedDriver& driver);
  ~PnpDevice();  // deletes the physical device object
  PnpDevice(const PnpDevice&) = delete;
  PnpDevice& operator=(const PnpDevice&) = delete;

  DEVICE_OBJECT* PhysicalDevice() { return pdo_; }
  // The driver's device on top of the stack (null before Add or after Remove).
  DEVICE_OBJECT* FunctionalDevice();

  NTSTATUS Add();
  NTSTATUS Start(const CM_RESOURCE_LIST& raw, const CM_RESOURCE_LIST& translated);
  NTSTATUS Stop();
  NTSTATUS SurpriseRemove();
  NTSTATUS Remove();
  // Any other minor function (the bus completes it with its status unchanged).
  NTSTATUS SendPnp(UCHAR minor);

 private:
  enum class State { kNoDriver, kAdded, kStarted, kStopped, kSurpriseRemoved, kRemoved };
  // False (and the fault reported) when the state does not allow the request.
  bool Allowed(bool allowed, const char* misuse);
  NTSTATUS Send(UCHAR minor, const CM_RESOURCE_LIST* raw, const CM_RESOURCE_LIST* translated);
  LoadedDriver& driver_;
  DEVICE_OBJECT* pdo_ = nullptr;
  State state_ = State::kNoDriver;
};

// One plug-and-play request sent down the stack whose top is top, waited for;
// what PnpDevice sends once its state allows. It checks no state itself, so a
// test can reach a driver with a request the system would not send.
PLAT_API NTSTATUS SendPnpRequest(DEVICE_OBJECT* top, UCHAR minor, const CM_RESOURCE_LIST* raw,
                                 const CM_RESOURCE_LIST* translated);

}  // namespace kernel
