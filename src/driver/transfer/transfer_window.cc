/*
 * Each hold takes the encoder lock; a bulk hold also saves register 0x4 and sets it to 1. The
 * destructor puts the saved value back before it releases the lock, the reverse of the
 * constructor's order. Word accesses write the page register only when the page changes within a
 * hold, then reach the offset through the memory window.
 */
#include "driver/transfer/transfer_window.h"

#include "driver/chip_access.h"
#include "zorv_le.h"

namespace capdrv {

namespace {
constexpr ULONG kRegBulkTransfer = 0x4;
}  // namespace

TransferWindowHold::TransferWindowHold(DEVICE_EXTENSION* ext, bool bulk) : ext_(ext), bulk_(bulk) {
  KeAcquireSpinLock(&ext_->EncoderLock, &oldIrql_);
  if (bulk_) {
    savedRegister4_ = ReadRegister(ext_->Registers, kRegBulkTransfer);
    WriteRegister(ext_->Registers, kRegBulkTransfer, 1);
  }
}

TransferWindowHold::~TransferWindowHold() {
  if (bulk_) WriteRegister(ext_->Registers, kRegBulkTransfer, savedRegister4_);
  KeReleaseSpinLock(&ext_->EncoderLock, oldIrql_);
}

void TransferWindowHold::Select(ULONG page) {
  // pageSelected_ starts false, so the first access of each hold always writes the page register.
  if (pageSelected_ && page == page_) return;
  WriteRegister(ext_->Registers, kRegPage, page);
  pageSelected_ = true;
  page_ = page;
}

void TransferWindowHold::WriteWord(WindowPlace at, ULONG value) {
  Select(at.page);
  WriteRegister(ext_->MemoryWindow, at.offset, value);
}

ULONG TransferWindowHold::ReadWord(WindowPlace at) {
  Select(at.page);
  return ReadRegister(ext_->MemoryWindow, at.offset);
}

void TransferWindowHold::WriteBytes(WindowPlace at, const UCHAR* bytes, ULONG words) {
  for (ULONG i = 0; i < words; ++i) WriteWord({at.page, at.offset + 4 * i}, zorv::LoadLE32(bytes + 4 * i));
}

void TransferWindowHold::ReadBytes(WindowPlace at, UCHAR* bytes, ULONG words) {
  for (ULONG i = 0; i < words; ++i) zorv::StoreLE32(bytes + 4 * i, ReadWord({at.page, at.offset + 4 * i}));
}

}  // namespace capdrv
