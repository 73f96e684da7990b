// The user-side entry: a client process with an explicit identity opens a
// device by name and sends it control requests, as an application would
// through CreateFile and DeviceIoControl.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/device.h"

namespace kernel {

// Who the process runs as; the device's security descriptor decides on it.
struct CallerIdentity {
  std::string user;
  bool administrator = false;
  bool system = false;
};

class DeviceHandle;

// A client process: its identity and its address space. Ending it (the
// destructor) closes the handles it still holds and removes the mappings
// still in its address space, as the system does when a process exits.
class PLAT_API UserProcess {
 public:
  explicit UserProcess(CallerIdentity identity);
  ~UserProcess();
  UserProcess(const UserProcess&) = delete;
  UserProcess& operator=(const UserProcess&) = delete;

  const CallerIdentity& Identity() const { return identity_; }
  // Mappings that drivers made into this process and have not removed.
  size_t MappingCount() const;

  // Zeroed, readable and writable memory of the client's own, below
  // kUserSpaceTop (user_access.h), for a request that hands the driver a
  // buffer address. It starts on a 64 KiB boundary and the page after its
  // last page is never mapped, so an access that runs past the buffer's pages
  // faults. Null for 0 bytes or when the client's address space is full.
  void* AllocateUserBuffer(size_t bytes);
  // Gives one back (the process's end gives back the rest); false for an
  // address that AllocateUserBuffer did not return.
  bool FreeUserBuffer(void* buffer);
  // Whether [address, address + bytes) lies within one of this process's
  // buffers (its unmapped page after the end included) or one view a driver
  // mapped into it: the user copies reach nothing else of a process.
  bool HoldsRange(const volatile void* address, size_t bytes);

 private:
  friend class DeviceHandle;
  CallerIdentity identity_;
  std::mutex mutex_;
  std::set<DeviceHandle*> handles_;
  std::map<void*, size_t> buffers_;  // start -> bytes mapped, guard page included
};

// A request sent without waiting for it.
class PLAT_API PendingControl {
 public:
  // Waits up to timeoutMs (kWaitForever for ever); true once it completed.
  // Meanwhile, on the real clock, the thread is an idle processor that an
  // interrupt line may take for its routine and DPCs (interrupt.h).
  bool Wait(uint32_t timeoutMs);
  bool Completed();
  // Asks the driver to cancel it (IoCancelIrp); true when a cancel routine ran.
  bool Cancel();
  // After completion: the status, the bytes returned and the output.
  NTSTATUS Status();
  ULONG BytesReturned();
  const std::vector<uint8_t>& Output();

  static constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
  struct State;  // the layer's own

 private:
  friend class DeviceHandle;
  std::shared_ptr<State> state_;
};

class PLAT_API DeviceHandle {
 public:
  // Opens "\\.\Name", "\DosDevices\Name", a device name or an interface link in
  // process's context. STATUS_OBJECT_NAME_NOT_FOUND when nothing has that
  // name, STATUS_ACCESS_DENIED when the device's security refuses the caller.
  static NTSTATUS Open(UserProcess& process, const std::string& name,
                       std::unique_ptr<DeviceHandle>* handle);
  ~DeviceHandle();  // closes
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;

  // Sends a buffered control request and waits for it.
  NTSTATUS Control(ULONG code, const void* input, ULONG inputLength, void* output,
                   ULONG outputLength, ULONG* bytesReturned);
  // Sends one and returns at once; the output arrives with its completion.
  PendingControl ControlAsync(ULONG code, const void* input, ULONG inputLength,
                              ULONG outputLength);
  // Cleanup, then close (after requests still pending have been cancelled
  // and have completed). Done once; later calls do nothing.
  void Close();

 private:
  DeviceHandle(UserProcess& process, DEVICE_OBJECT* device);
  NTSTATUS SendSimple(UCHAR major);
  UserProcess& process_;
  DEVICE_OBJECT* device_;
  FILE_OBJECT file_;
  bool closed_ = false;
  std::mutex mutex_;
  std::vector<std::shared_ptr<PendingControl::State>> inFlight_;
};

}  // namespace kernel
