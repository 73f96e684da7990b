/*
 * Serves chip memory as sparse pages, with every address first reduced by the alias mask, so that
 * a smaller part's aliases meet on one page. Words are little-endian, and the transfer block moves
 * bytes between its data area and chip memory once its busy reads run out.
 */
#include "cardmodel/chip_memory.h"

#include <algorithm>
#include <cstring>

#include "cardmodel/card_stall.h"
#include "zorv_le.h"

namespace cardmodel {

namespace {
constexpr uint32_t kPageMask = 0x3FFF;
constexpr uint32_t kReadAlias = 1u << 14;
constexpr uint32_t kReadAliasOffset = 0x3FC0;
constexpr uint32_t kToChip = 1u << 16;
constexpr uint32_t kCountMask = 0xFFFF;
}  // namespace

uint8_t* ChipMemory::Byte(uint64_t address, bool create) {
  // For example, mask 0x100000 turns address 0x180010 into 0x80010, which is page 1 at offset
  // 0x10.
  address &= ~aliasMask_;
  uint64_t page = address / kPageBytes;
  auto it = pages_.find(page);
  if (it == pages_.end()) {
    // Reads never allocate, so a page that was never written reads as zeros through Read.
    if (!create) return nullptr;
    it = pages_.emplace(page, std::make_unique<Page>()).first;
    it->second->fill(0);
  }
  return it->second->data() + address % kPageBytes;
}

const uint8_t* ChipMemory::Byte(uint64_t address) const {
  address &= ~aliasMask_;
  auto it = pages_.find(address / kPageBytes);
  return it == pages_.end() ? nullptr : it->second->data() + address % kPageBytes;
}

size_t ChipMemory::RunBytes(uint64_t address, size_t bytes) const {
  // An alias mask below the page size scatters a page's bytes: byte by byte.
  if (aliasMask_ & (kPageBytes - 1)) return 1;
  return std::min<size_t>(bytes, kPageBytes - address % kPageBytes);
}

void ChipMemory::Read(uint64_t address, void* out, size_t bytes) const {
  auto* dst = static_cast<uint8_t*>(out);
  for (size_t i = 0; i < bytes;) {
    // Each run stays inside one page, so a single memcpy or memset covers it whatever the alias
    // mask.
    const size_t run = RunBytes(address + i, bytes - i);
    const uint8_t* b = Byte(address + i);
    if (b) {
      std::memcpy(dst + i, b, run);
    } else {
      std::memset(dst + i, 0, run);
    }
    i += run;
  }
}

void ChipMemory::Write(uint64_t address, const void* data, size_t bytes) {
  const auto* src = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < bytes;) {
    const size_t run = RunBytes(address + i, bytes - i);
    std::memcpy(Byte(address + i, true), src + i, run);
    i += run;
  }
}

uint32_t ChipMemory::ReadWord(uint64_t address) const {
  uint8_t b[4];
  Read(address, b, 4);
  return zorv::LoadLE32(b);
}

void ChipMemory::WriteWord(uint64_t address, uint32_t value) {
  uint8_t b[4];
  zorv::StoreLE32(b, value);
  Write(address, b, 4);
}

uint64_t ChipMemory::PlainViewPage(uint32_t pageRegister) {
  // Bit 15 (transfer mode) and the bits above it are dropped. For example, 0x4050 has bit 14 set
  // and shows page 0x4050 - 0x3FC0 = 0x90.
  const uint32_t value = pageRegister & (kReadAlias | kPageMask);
  return (value & kReadAlias) ? value - kReadAliasOffset : value;
}

void ChipMemory::ReadWindowWords(uint32_t offset, uint32_t pageRegister, bool stalled, uint32_t* out,
                                 uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) out[i] = ReadWindow(offset + 4 * i, pageRegister, stalled);
}

void ChipMemory::RunTransfer() {
  // The count is in bytes, at most 0xFFFF, so the data from window offset 0x4000 ends by 0x13FFF,
  // inside the 512 KiB area.
  uint32_t count = control_ & kCountMask;
  uint8_t* area = blockArea_.data() + kTransferData;
  if (control_ & kToChip) {
    Write(chipAddress_, area, count);
  } else {
    Read(chipAddress_, area, count);
  }
  ++transfers_;
  // Done stays set until a control write carrying the done bit acknowledges it.
  busy_ = false;
  done_ = true;
  control_ &= ~(kStart | kCountMask);  // the next start ORs its own count in
}

}  // namespace cardmodel
