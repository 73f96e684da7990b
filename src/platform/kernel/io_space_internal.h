// What the memory code needs of the bus: views of device memory it can hand
// out as kernel or user mappings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/io_space.h"

namespace kernel::detail {

struct IoView {
  MmioDevice* device = nullptr;
  uint64_t busAddress = 0;  // of the view's first byte
};

// A new view of bus range [busAddress, busAddress + bytes) that lies within one
// device, in the client's part of the address space when inUserSpace; null
// when no device covers it or no room is left.
void* MapIoView(uint64_t busAddress, size_t bytes, bool inUserSpace);
// The view that holds [address, address + bytes), if any.
bool FindIoView(const void* address, size_t bytes, IoView* out);
// Removes a view by its start address and length; false when there is none.
bool UnmapIoView(void* base, size_t bytes);

}  // namespace kernel::detail
