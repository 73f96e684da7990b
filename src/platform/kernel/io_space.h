// Device memory on the bus: a device model claims a range of bus addresses
// (its memory BAR) and serves the 32-bit reads and writes that reach it
// through a mapping of that range.
#pragma once

#include "platform/kernel/ntdef.h"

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

}  // namespace kernel
