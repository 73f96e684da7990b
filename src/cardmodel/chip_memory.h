// The chip's on-board memory in sparse 512 KiB pages, the page register 0x30
// and the memory window (register offsets 0x80000-0xFFFFF) that shows one
// page, or, with bit 15 of the page register set, the transfer block. A plain
// view whose page value has bit 14 set shows page value - 0x3FC0: the reads
// of the tile layout name their pages 2 x target + 0x3FF0 (+ 16 x index),
// and meet what its writes put at 2 x target + 48.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "cardmodel/card_stall.h"
#include "zorv_le.h"

namespace cardmodel {

class ChipMemory {
 public:
  static constexpr uint32_t kPageRegister = 0x30;
  static constexpr uint32_t kWindowStart = 0x80000;
  static constexpr uint32_t kWindowSize = 0x80000;
  static constexpr uint32_t kPageBytes = 0x80000;
  static constexpr uint32_t kTransferData = 0x4000;  // window offset of the transfer data

  // Window accesses; pageRegister is register 0x30 as it stands. Inline:
  // each of a transfer's control accesses is one.
  uint32_t ReadWindow(uint32_t offset, uint32_t pageRegister, bool stalled);
  // count ReadWindow calls of consecutive words from offset, in order.
  void ReadWindowWords(uint32_t offset, uint32_t pageRegister, bool stalled, uint32_t* out, uint32_t count);
  void WriteWindow(uint32_t offset, uint32_t value, uint32_t pageRegister);

  // The page a plain (non-transfer) view of the page value shows.
  static uint64_t PlainViewPage(uint32_t pageRegister);

  // Direct access to chip memory by chip byte address (page x 0x80000 + offset).
  void Read(uint64_t address, void* out, size_t bytes) const;
  void Write(uint64_t address, const void* data, size_t bytes);
  uint32_t ReadWord(uint64_t address) const;
  void WriteWord(uint64_t address, uint32_t value);
  size_t PagesInUse() const { return pages_.size(); }
  // Address bits the memory ignores (a smaller part aliases); 0 for none.
  void SetAliasMask(uint64_t mask) { aliasMask_ = mask; }
  uint64_t Transfers() const { return transfers_; }

 private:
  static constexpr uint32_t kTransferMode = 1u << 15;  // of the page register
  static constexpr uint32_t kBusy = 1u << 31;  // of the transfer block's control word
  static constexpr uint32_t kDone = 1u << 24;
  static constexpr uint32_t kStart = 1u << 17;

  using Page = std::array<uint8_t, kPageBytes>;
  uint8_t* Byte(uint64_t address, bool create);
  const uint8_t* Byte(uint64_t address) const;
  // How many of bytes from address lie one after another in one page.
  size_t RunBytes(uint64_t address, size_t bytes) const;
  void RunTransfer();

  std::map<uint64_t, std::unique_ptr<Page>> pages_;
  uint64_t aliasMask_ = 0;
  // The transfer block: control, chip address, word 2, and its data area.
  uint32_t control_ = 0;
  uint32_t chipAddress_ = 0;
  uint32_t word2_ = 0;
  bool busy_ = false;
  int busyReads_ = 0;
  bool done_ = false;
  std::vector<uint8_t> blockArea_ = std::vector<uint8_t>(kWindowSize, 0);
  uint64_t transfers_ = 0;
};

inline uint32_t ChipMemory::ReadWindow(uint32_t offset, uint32_t pageRegister, bool stalled) {
  if (!(pageRegister & kTransferMode)) return ReadWord(PlainViewPage(pageRegister) * kPageBytes + offset);
  switch (offset) {
    case 0:
      if (stalled) return control_ | kBusy;
      if (busy_ && --busyReads_ <= 0) RunTransfer();
      return control_ | (busy_ ? kBusy : 0) | (done_ ? kDone : 0);
    case 4:
      return chipAddress_;
    case 8:
      return word2_;
    default:
      return zorv::LoadLE32(blockArea_.data() + offset);
  }
}

inline void ChipMemory::WriteWindow(uint32_t offset, uint32_t value, uint32_t pageRegister) {
  if (!(pageRegister & kTransferMode)) {
    WriteWord(PlainViewPage(pageRegister) * kPageBytes + offset, value);
    return;
  }
  switch (offset) {
    case 0:
      if (value & kDone) done_ = false;  // acknowledged
      control_ = value & ~(kBusy | kDone | kStart);
      if ((value & kStart) && !busy_) {
        busy_ = true;
        busyReads_ = kBusyReads;
        control_ |= kStart;
      }
      break;
    case 4:
      chipAddress_ = value;
      break;
    case 8:
      word2_ = value;
      break;
    default:
      zorv::StoreLE32(blockArea_.data() + offset, value);
      break;
  }
}

}  // namespace cardmodel
