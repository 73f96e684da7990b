// The client's picture as a transfer walks it: the Y plane (W x H), then
// the U and the V plane (W/2 x H/2 each), line after line. Addresses only:
// the bytes are reached through the user copies.
#pragma once

#include "driver/transfer/picture_transfer.h"

namespace capdrv {

struct ClientPicture {
  explicit ClientPicture(const ZORV_PICTURE_TRANSFER& t)
      : base(reinterpret_cast<UCHAR*>(uintptr_t{t.Buffer})), width(t.Width), height(t.Height) {}
  UCHAR* Luma(ULONG line) const { return base + uint64_t{width} * line; }
  UCHAR* Chroma(ULONG plane, ULONG line) const {
    const uint64_t planeBytes = uint64_t{width / 2} * (height / 2);
    return base + uint64_t{width} * height + planeBytes * plane + uint64_t{width / 2} * line;
  }
  UCHAR* base;
  ULONG width;
  ULONG height;
};

}  // namespace capdrv
