// Parts of the card that a test can make hang, so that the driver's bounded
// polls run out.
#pragma once

#include <cstdint>

namespace cardmodel {

enum class Stall : uint32_t {
  kNone = 0,
  kIndirectPort = 1,   // 0xB800 reads busy for ever
  kSerialBus = 2,      // 0x18014 never reports completion
  kTransferBlock = 4,  // the window transfer block stays busy, done never comes
  kEncoder = 8,        // an encode never completes (until the cores are reset)
  kAll = 15,
};

inline bool Stalled(uint32_t set, Stall which) { return (set & static_cast<uint32_t>(which)) != 0; }

// Reads of a status register that a command keeps busy before it completes.
constexpr int kBusyReads = 3;

}  // namespace cardmodel
