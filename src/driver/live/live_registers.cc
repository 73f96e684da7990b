/*
 * Register operations of the live paths. Channel audio enables and the slot-release pulse share
 * register 0x404C, and per-channel audio interrupts live in 0x400C. Changes to the interrupt
 * enable mask go through ChangeInterruptEnable. It updates shadow word 0 and the enable register
 * together, in step with the interrupt routine, because that routine also writes the enable
 * register to mask the tick. Stopping the preview DMA clears the preview enable bit and zeroes the
 * port and scaling registers, leaving the preview layout programming a known base to set bits on.
 */
#include "driver/chip_access.h"
#include "driver/interrupts/interrupts.h"
#include "driver/live/live_paths.h"

namespace capdrv {

namespace {

constexpr ULONG kRegAudioOn = 0x404C;
constexpr ULONG kRegAudioInterrupt = 0x400C;
constexpr ULONG kAudioRelease = 1u << 17;
constexpr ULONG kRegFillingBuffers = 0x18010;
constexpr ULONG kRegPreviewBuffers = 0x18100;
constexpr ULONG kRegPreviewStatus = 0xC000;
constexpr ULONG kRegPreviewChannels = 0xC004;
constexpr ULONG kRegPreviewReduced = 0xC008;
constexpr ULONG kRegPreviewIdle = 0xC028;
constexpr ULONG kPreviewEnable = 1u << 4;  // of the interrupt enable mask
constexpr ULONG kShadowPreview = 3;
constexpr ULONG kShadowPreviewMore = 4;
constexpr ULONG kShadowLines525 = 1u << 12;
constexpr ULONG kPortModeWord = 9;
constexpr ULONG kPortCountWord = 23;

// The interrupt enable mask, in the driver's copy and the register, changed
// in step with the interrupt routine (which masks the tick in the register).
struct EnableChange {
  ULONG set;
  ULONG clear;
};

void ChangeInterruptEnable(DEVICE_EXTENSION* ext, ULONG set, ULONG clear) {
  EnableChange change{set, clear};
  SynchronizeWithInterrupt(
      ext,
      [](DEVICE_EXTENSION* e, void* context) {
        const auto* c = static_cast<const EnableChange*>(context);
        // The clear bits are removed before the set bits are added. For example, shadow 0x40 with
        // set 0x10 and clear 0 becomes 0x50.
        e->RegisterShadow[0] = (e->RegisterShadow[0] & ~c->clear) | c->set;
        WriteRegister(e->Registers, kRegInterruptEnable, e->RegisterShadow[0]);
      },
      &change);
}

}  // namespace

void SetPreviewBufferAddresses(ULONG c, ULONG standard, DEVICE_EXTENSION* ext) {
  const PreviewBuffers& b = ext->Live.Current[c];
  // Each channel has two consecutive words 8 bytes apart; channel 2 uses 0x18110 and 0x18114.
  WriteRegister(ext->Registers, kRegPreviewBuffers + 8 * c, b.physical[0]);
  WriteRegister(ext->Registers, kRegPreviewBuffers + 8 * c + 4, b.physical[1]);
  ULONG& shadow = ext->RegisterShadow[kShadowPreview];
  // Only the shadow records the 525-line flag here; no register is written for it.
  shadow = standard == kStandard525 ? (shadow | kShadowLines525) : (shadow & ~kShadowLines525);
}

void SetAudioInterruptEnable(ULONG c, bool on, DEVICE_EXTENSION* ext) {
  // Channel c has bit c in 0x400C and bit 8 + c in the enable mask. Channel 3, for instance, uses
  // 0x8 and 0x800.
  const ULONG bit = 1u << (8 + c);
  if (on) SetRegisterBits(ext->Registers, kRegAudioInterrupt, 1u << c);
  else ClearRegisterBits(ext->Registers, kRegAudioInterrupt, 1u << c);
  ChangeInterruptEnable(ext, on ? bit : 0, on ? 0 : bit);
}

void SetAudioChannelEnable(PUCHAR registers, ULONG c, bool on) {
  if (on) SetRegisterBits(registers, kRegAudioOn, 1u << c);
  else ClearRegisterBits(registers, kRegAudioOn, 1u << c);
}

void ReleaseAudioSlots(PUCHAR registers) {
  // A set-then-clear pulse. These read-modify-writes of 0x404C share the register with the channel
  // enables, so the caller's configuration lock keeps the two from overwriting each other.
  SetRegisterBits(registers, kRegAudioOn, kAudioRelease);
  ClearRegisterBits(registers, kRegAudioOn, kAudioRelease);
}

void StopPreviewDmaLocked(DEVICE_EXTENSION* ext) {
  PUCHAR r = ext->Registers;
  // The preview interrupt is masked first, so no preview event arrives while the ports are being
  // torn down.
  ChangeInterruptEnable(ext, 0, kPreviewEnable);
  WriteRegister(r, kRegPreviewChannels, 0);
  WriteRegister(r, kRegPreviewReduced, 0);
  // A DMA that does not go idle is set up anew all the same.
  for (int i = 0; i < kRegisterPolls && ReadRegister(r, kRegPreviewStatus) != 0; ++i) {
  }
  for (ULONG offset : {0xC200u, 0xC204u, 0xC208u, 0xC20Cu, 0xC020u, 0xC024u, 0xC02Cu, 0x18044u, 0x18040u,
                       0xC014u, 0xC018u}) {
    // Zeroing these lets ApplyPreviewPortLayout OR its channel nibbles, window values and mode
    // bits into cleared registers.
    WriteRegister(r, offset, 0);
  }
  ext->RegisterShadow[kShadowPreview] = 0;
  ext->RegisterShadow[kShadowPreviewMore] = 0;
}

void StopPreviewDma(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->ConfigLock, &old);
  StopPreviewDmaLocked(ext);
  KeReleaseSpinLock(&ext->ConfigLock, old);
}

void StartPreviewDma(ULONG m, const ZORV_PORT_LAYOUT* layout, DEVICE_EXTENSION* ext) {
  // A zero mask leaves the preview interrupt as the stop left it, masked.
  if (m) ChangeInterruptEnable(ext, kPreviewEnable, 0);
  // A port that shows several channels in one picture previews the channel
  // at its first position only (mode 1), or its first two (mode 3).
  for (const ZORV_PORT_BLOCK& port : layout->Port) {
    const ULONG mode = port.Word[kPortModeWord];
    const ULONG count = port.Word[kPortCountWord];
    int keep = kPortPositions;
    // For example, mode 1 with count 4 keeps only position 0. The channels at positions 1 onward
    // are then dropped from the mask unless another port keeps them.
    if (mode == 1 && count > 1) keep = 1;
    if (mode == 3 && count > 2) keep = 2;
    for (int k = keep; k < kPortPositions; ++k) m &= ~(1u << port.ChannelAt(k));
  }
  WriteRegister(ext->Registers, kRegPreviewChannels, m);
  // With no channel left to preview, 0xC028 is also zeroed.
  if (!m) WriteRegister(ext->Registers, kRegPreviewIdle, 0);
}

void StopLiveDma(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->ConfigLock, &old);  // 0x404C also carries the release pulse
  ClearRegisterBits(ext->Registers, kRegAudioOn, kAllChannels);
  ClearRegisterBits(ext->Registers, kRegAudioInterrupt, kAllChannels);
  WriteRegister(ext->Registers, kRegPreviewChannels, 0);
  KeReleaseSpinLock(&ext->ConfigLock, old);
}

ULONG GetPreviewBufferBit(PUCHAR registers, ULONG c) {
  // Taking c modulo kChannels keeps the shift inside the register's channel bits.
  return (ReadRegister(registers, kRegFillingBuffers) >> (c % kChannels)) & 1;
}

}  // namespace capdrv
