// The chip's status events as a test raises them: event bytes in indirect
// registers 0xB40-0xB5C and 0xB80-0xB8C. Indirect register 0xBC0 has bit i
// set while 0xB40 + 4i holds a non-zero byte, 0xBC4 bit i while 0xB80 + 4i
// does; a byte written back to its register clears those bits of it; bit 3
// of register 0x8838 shows that any event is pending.
#pragma once

#include <cstdint>

namespace cardmodel {

class IndirectPort;

namespace status_events {

constexpr uint32_t kPendingRegister = 0x8838;
constexpr uint32_t kPendingBit = 1u << 3;

// The indirect port's hooks: the pending masks read, and a byte written back.
bool Read(const IndirectPort& port, uint32_t address, uint32_t* value);
bool Write(IndirectPort& port, uint32_t address, uint32_t value);
bool AnyPending(const IndirectPort& port);

}  // namespace status_events
}  // namespace cardmodel
