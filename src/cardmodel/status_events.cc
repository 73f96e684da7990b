/*
 * Two banks of byte-wide event registers held in the indirect port: eight at 0xB40 and four at
 * 0xB80. Reads of the two pending words give one bit per register whose low byte is non-zero.
 * Writes to bank registers clear the bits that are written as 1.
 */
#include "cardmodel/status_events.h"

#include "cardmodel/indirect_port.h"

namespace cardmodel::status_events {

namespace {

constexpr uint32_t kFirstBytes = 0xB40;  // 8 registers
constexpr uint32_t kSecondBytes = 0xB80;  // 4 registers
constexpr uint32_t kFirstPending = 0xBC0;
constexpr uint32_t kSecondPending = 0xBC4;

bool InBank(uint32_t address, uint32_t base, uint32_t count) {
  // Only word-aligned addresses inside the bank count.
  return address >= base && address < base + 4 * count && (address & 3) == 0;
}

uint32_t PendingOf(const IndirectPort& port, uint32_t base, uint32_t count) {
  uint32_t mask = 0;
  // Bit i is set when register i has any of its low 8 bits set; higher bits are ignored.
  for (uint32_t i = 0; i < count; ++i) mask |= ((port.Register(base + 4 * i) & 0xFF) != 0 ? 1u : 0u) << i;
  return mask;
}

}  // namespace

bool Read(const IndirectPort& port, uint32_t address, uint32_t* value) {
  if (address == kFirstPending) *value = PendingOf(port, kFirstBytes, 8);
  else if (address == kSecondPending) *value = PendingOf(port, kSecondBytes, 4);
  else return false;
  return true;
}

bool Write(IndirectPort& port, uint32_t address, uint32_t value) {
  if (!InBank(address, kFirstBytes, 8) && !InBank(address, kSecondBytes, 4)) return false;
  // Write one to clear: 0x05 written over 0x0F leaves 0x0A, and bits above the low byte are always
  // cleared.
  port.SetRegister(address, port.Register(address) & ~value & 0xFF);
  return true;
}

bool AnyPending(const IndirectPort& port) {
  return PendingOf(port, kFirstBytes, 8) != 0 || PendingOf(port, kSecondBytes, 4) != 0;
}

}  // namespace cardmodel::status_events
