// A client's memory as a driver reaches it. Client addresses lie below
// kUserSpaceTop, as on a 32-bit system, so a driver's record carries one in a
// 32-bit word; an address at or above it belongs to the kernel.
//
// The probes and copies never fault: a client buffer that is not mapped, not
// wholly mapped, or not accessible the way asked, gives STATUS_ACCESS_VIOLATION
// (the status a guarded access would raise) and the driver fails the request
// with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/ntdef.h"

namespace kernel {

constexpr uintptr_t kUserSpaceTop = 0x80000000u;

// Checks that [address, address + length) lies in user space, starts on a
// multiple of alignment (1, 2, 4, 8 or 16; else STATUS_DATATYPE_MISALIGNMENT)
// and that every page of it can be read, or read and written. Length 0 checks
// nothing. ProbeForWrite rewrites the first byte of each page with its own
// value, so a client thread writing that byte at the same moment may lose its
// write.
PLAT_API NTSTATUS ProbeForRead(const volatile void* address, size_t length, ULONG alignment);
PLAT_API NTSTATUS ProbeForWrite(volatile void* address, size_t length, ULONG alignment);

// Copies between a client buffer and the driver's own memory. A fault part
// way leaves the bytes before it copied.
PLAT_API NTSTATUS CopyFromUser(void* to, const void* userFrom, size_t bytes);
PLAT_API NTSTATUS CopyToUser(void* userTo, const void* from, size_t bytes);

}  // namespace kernel
