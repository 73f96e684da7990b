#include <cstring>

#include "driver/chip_access.h"
#include "driver/control/wait_requests.h"
#include "driver/motion/motion_paths.h"
#include "zorv_le.h"

namespace capdrv {

namespace {

constexpr ULONG kRegLatestLow = 0x60;   // channels 0-7, two bits each
constexpr ULONG kRegLatestHigh = 0x64;  // channels 8-15
constexpr ULONG kBlockBase = 0x7C0000;
constexpr ULONG kBlockBytes = 64;
constexpr ULONG kHalfBytes = 32;
constexpr ULONG kPageBytes = 0x80000;

// Which of its four blocks channel c's latest results are in.
ULONG LatestBlock(PUCHAR r, ULONG c) {
  return (ReadRegister(r, c < 8 ? kRegLatestLow : kRegLatestHigh) >> (2 * (c % 8))) & 3;
}

// One half of the block into words; a transfer that does not finish leaves
// them as they were.
void ReadHalf(DEVICE_EXTENSION* ext, ULONG address, ULONG words[8]) {
  UCHAR bytes[kHalfBytes];
  if (!WindowTransferRead(ext->MemoryWindow, ext->Registers, address / kPageBytes, address, bytes, kHalfBytes)) {
    return;
  }
  for (int i = 0; i < 8; ++i) words[i] = zorv::LoadLE32(bytes + 4 * i);
}

// Channel c's entry made apart from the ring, from what its slot holds: the
// page register is saved and put back within the one hold of the encoder
// lock in which both halves are read, so that no other user of the window
// finds its page switched.
ZORV_MOTION_RECORD ReadEntry(DEVICE_EXTENSION* ext, ULONG c, const ZORV_MOTION_RECORD& before) {
  ZORV_MOTION_RECORD entry = before;
  entry.Channel = c;
  entry.ChipTime = ReadChipTime(ext->Registers);
  const ULONG address = kBlockBase + kBlockBytes * (4 * c + LatestBlock(ext->Registers, c));
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderLock, &old);
  const ULONG page = ReadRegister(ext->Registers, kRegPage);
  ReadHalf(ext, address, entry.FirstHalf);
  ReadHalf(ext, address + kHalfBytes, entry.SecondHalf);
  WriteRegister(ext->Registers, kRegPage, page);
  KeReleaseSpinLock(&ext->EncoderLock, old);
  return entry;
}

}  // namespace

void MotionResultsTick(DEVICE_EXTENSION* ext, ULONG) {
  MotionRing& ring = ext->Motion;
  KIRQL old;
  KeAcquireSpinLock(&ext->MotionLock, &old);
  const bool full = ring.WriteCount - ring.ReadCount >= kMotionEntries;
  KeReleaseSpinLock(&ext->MotionLock, old);
  if (!full) {
    for (ULONG c = 0; c < kChannels; ++c) {
      KeAcquireSpinLock(&ext->MotionLock, &old);
      const ZORV_MOTION_RECORD before = ring.Entry[ring.WriteCount % kMotionEntries];
      KeReleaseSpinLock(&ext->MotionLock, old);
      const ZORV_MOTION_RECORD entry = ReadEntry(ext, c, before);
      KeAcquireSpinLock(&ext->MotionLock, &old);
      ring.Entry[ring.WriteCount % kMotionEntries] = entry;
      ++ring.WriteCount;
      // An overwritten entry is gone: the reader goes on with the oldest
      // entry the ring still holds, and gets each of them once.
      if (ring.WriteCount - ring.ReadCount > kMotionEntries) ring.ReadCount = ring.WriteCount - kMotionEntries;
      KeReleaseSpinLock(&ext->MotionLock, old);
    }
  }
  HandOverMotion(ext);
}

void ResetMotionRing(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->MotionLock, &old);
  ext->Motion = {};
  KeReleaseSpinLock(&ext->MotionLock, old);
}

}  // namespace capdrv
