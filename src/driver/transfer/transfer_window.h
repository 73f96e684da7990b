// One hold of the memory window by a picture transfer: the encoder lock is
// taken (the deferred paths switch the page register under it), register
// 0x4 is saved and set to 1 for a bulk transfer, and put back before the
// lock goes, so that a scaler set-up between two holds is never undone. The
// transfer selects its own page again in every hold.
#pragma once

#include "driver/transfer/transfer_layout.h"

namespace capdrv {

class TransferWindowHold {
 public:
  // bulk: register 0x4 is 1 while the window is held (all transfers but the
  // tile write).
  TransferWindowHold(DEVICE_EXTENSION* ext, bool bulk);
  ~TransferWindowHold();
  TransferWindowHold(const TransferWindowHold&) = delete;
  TransferWindowHold& operator=(const TransferWindowHold&) = delete;

  // Whole words at a place; bytes in memory order (the first in bits 0-7).
  void WriteBytes(WindowPlace at, const UCHAR* bytes, ULONG words);
  void ReadBytes(WindowPlace at, UCHAR* bytes, ULONG words);
  void WriteWord(WindowPlace at, ULONG value);
  ULONG ReadWord(WindowPlace at);

 private:
  void Select(ULONG page);

  DEVICE_EXTENSION* ext_;
  KIRQL oldIrql_;
  bool bulk_;
  ULONG savedRegister4_ = 0;
  bool pageSelected_ = false;
  ULONG page_ = 0;
};

}  // namespace capdrv
