// Placement of client mappings in the client's part of the address space:
// below kUserSpaceTop, as on a 32-bit system, so that every user address fits
// the 32-bit words of the driver's records.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace kernel::detail {

// mmap at a free 64 KiB aligned address with the whole range below
// kUserSpaceTop; nullptr when no room is left there. Never replaces a mapping
// that exists.
void* MapInUserSpace(size_t bytes, int prot, int flags, int fd, off_t offset);

}  // namespace kernel::detail
