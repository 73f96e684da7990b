// Device memory on the bus: a device model claims a range of bus addresses
// (its memory BAR) and serves the 32-bit reads and writes that reach it
// through a mapping of that range.
#pragma once

#include "platform/kernel/ntdef.h"
#include "platform/win32/wake_word.h"

namespace kernel {

// A device's register space. Calls may come from several threads at once.
class PLAT_API MmioDevice {
 public:
  virtual ~MmioDevice();
  virtual ULONG MmioRead(ULONG offset) = 0;
  virtual void MmioWrite(ULONG offset, ULONG value) = 0;
  // count accesses of consecutive registers from offset, in order; a device
  // may serve them at once, with no other access between them.
  virtual void MmioReadBuffer(ULONG offset, ULONG* buffer, ULONG count);
  virtual void MmioWriteBuffer(ULONG offset, const ULONG* buffer, ULONG count);
  // Around a run of accesses from one thread (see RegisterRun): a device may
  // keep every other access out until its end. They nest; the default does
  // nothing.
  virtual void MmioBeginRun();
  virtual void MmioEndRun();
};

// Puts a device on the bus with a range of length bytes; returns its bus
// address (a 1 MiB aligned range at the top of the 32-bit space).
PLAT_API PHYSICAL_ADDRESS AttachBusDevice(MmioDevice* device, ULONG length);
// Takes it off again; waits for accesses in flight. Later accesses through a
// mapping read all ones and are reported as faults.
PLAT_API void DetachBusDevice(MmioDevice* device);

// Register accesses through a mapping made by MmMapIoSpace or by mapping the
// device range into a client. Unaligned or unmapped addresses are faults.
PLAT_API ULONG READ_REGISTER_ULONG(volatile ULONG* address);
PLAT_API void WRITE_REGISTER_ULONG(volatile ULONG* address, ULONG value);
PLAT_API void READ_REGISTER_BUFFER_ULONG(volatile ULONG* address, ULONG* buffer, ULONG count);
PLAT_API void WRITE_REGISTER_BUFFER_ULONG(volatile ULONG* address, const ULONG* buffer,
                                          ULONG count);

// A run of register accesses that this thread makes through the mapping at
// address between construction and destruction: the device may serve them as
// one, with no access of another thread between them, each still as its own
// access. For short sequences without waits (a transfer through a window, a
// few reads). Runs nest; a run ends on the thread that began it. The device
// stays on the bus until the run's end.
class PLAT_API RegisterRun {
 public:
  explicit RegisterRun(const volatile void* address);
  ~RegisterRun();
  RegisterRun(const RegisterRun&) = delete;
  RegisterRun& operator=(const RegisterRun&) = delete;

 private:
  // First in, last out: the wakes the device makes during the run wait for
  // its end, when the device has let go of what the woken threads want.
  plat::WakeBatch wakeAfterRun_;
  MmioDevice* device_ = nullptr;  // null: no device held (the accesses go one by one)
};

}  // namespace kernel
