#include "driver/chip_access.h"
#include "driver/control/wait_requests.h"
#include "driver/motion/motion_paths.h"

namespace capdrv {

namespace {

constexpr ULONG kRegAnyPending = 0x8838;
constexpr ULONG kAnyPendingBit = 1u << 3;
constexpr ULONG kFirstBytes = 0xB40;  // bits 0-7 of the pending mask
constexpr ULONG kSecondBytes = 0xB80;  // bits 8-11
constexpr ULONG kFirstPending = 0xBC0;
constexpr ULONG kSecondPending = 0xBC4;
constexpr ULONG kRegE20 = 0xE20;
constexpr ULONG kRegE24 = 0xE24;
constexpr int kStatusEventKinds = 6;
constexpr int kThirdKindByte = 6;  // kind 3's bytes carry 0xE20 and 0xE24

// Reads an event byte and writes it back, which clears it.
UCHAR TakeEventByte(PUCHAR r, ULONG address) {
  const auto value = static_cast<UCHAR>(ReadIndirectRegister(r, address));
  WriteIndirectRegister(r, address, value);
  return value;
}

}  // namespace

void PollStatusEvents(DEVICE_EXTENSION* ext) {
  PUCHAR r = ext->Registers;
  if (!(ReadRegister(r, kRegAnyPending) & kAnyPendingBit)) return;
  ZORV_STATUS_EVENT_RECORD record{};
  const ULONG pending = (ReadIndirectRegister(r, kSecondPending) & 0xFF) << 8 | (ReadIndirectRegister(r, kFirstPending) & 0xFF);
  // Only this path, under the tick lock, keeps the last values of 0xE20 and 0xE24.
  StatusEvents& status = ext->Status;
  for (ULONG i = 0; i < 8; ++i) {
    if (!((pending >> i) & 1)) continue;
    const ULONG address = kFirstBytes + 4 * i;
    record.Bytes[i] = static_cast<UCHAR>(ReadIndirectRegister(r, address));
    if (i == 6) status.LastE20 = static_cast<UCHAR>(ReadIndirectRegister(r, kRegE20));
    if (i == 7) status.LastE24 = static_cast<UCHAR>(ReadIndirectRegister(r, kRegE24));
    WriteIndirectRegister(r, address, record.Bytes[i]);
  }
  for (ULONG i = 0; i < 4; ++i) {
    if ((pending >> (8 + i)) & 1) record.Bytes[8 + i] = TakeEventByte(r, kSecondBytes + 4 * i);
  }
  CountStatusEvents(ext, record);
  record.Bytes[kThirdKindByte] = status.LastE20;
  record.Bytes[kThirdKindByte + 1] = status.LastE24;

  // Record and new mark under the motion lock that the requests take.
  HandOverStatusEvent(ext, record);
}

void CountStatusEvents(DEVICE_EXTENSION* ext, const ZORV_STATUS_EVENT_RECORD& record) {
  // START zeroes the counters under the stream-ring lock.
  KIRQL old;
  KeAcquireSpinLock(&ext->StreamRingLock, &old);
  for (int kind = 0; kind < kStatusEventKinds; ++kind) {
    const ULONG mask = record.Bytes[2 * kind] | ULONG{record.Bytes[2 * kind + 1]} << 8;
    for (ULONG c = 0; c < kChannels; ++c) {
      if ((mask >> c) & 1) ++ext->Stats[c].Word[stats::kStatusEventCounts + kind];
    }
  }
  KeReleaseSpinLock(&ext->StreamRingLock, old);
}

void ResetStatusEvents(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->MotionLock, &old);
  ext->Status = {};
  KeReleaseSpinLock(&ext->MotionLock, old);
}

}  // namespace capdrv
