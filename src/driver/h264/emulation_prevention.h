// Emulation prevention for slice payloads copied into the stream ring.
#pragma once

#include <cstddef>
#include <cstdint>

namespace capdrv {

// Copies `length` payload bytes from source to destination and writes 0x03 before
// a payload byte 00-03 that follows two payload zeros; the zero count restarts
// after the inserted byte. `zerosBefore` (0-2) is the count of zero bytes that
// end what was written just before the destination, so that a copy can continue
// another one; 0 starts afresh. Returns the bytes written: at most length * 3 / 2 + 1.
size_t InsertEmulationPrevention(uint8_t* destination, const uint8_t* source, size_t length,
                                 unsigned zerosBefore = 0);

// Zero bytes (at most 2) that end the `length` bytes at `data`: the zerosBefore of
// a copy that continues them.
unsigned TrailingZeroBytes(const uint8_t* data, size_t length);

}  // namespace capdrv
