/*
 * Small operations that change a single encoder register. Most keep the value in RegisterShadow,
 * so one channel's bits can change without reading the register back.
 */
#include "driver/chip_access.h"
#include "driver/encoder/encoder_registers.h"

namespace capdrv {

namespace {
constexpr ULONG kRegCapture = 0x28;
constexpr ULONG kCaptureRunning = 1u << 2;  // of shadow word 2
constexpr ULONG kRegBufferFields = 0x10;
constexpr ULONG kRegFillingFields = 0x38;
}  // namespace

void SetCaptureEnable(PUCHAR r, ULONG* shadow, ULONG channel, bool on) {
  // An out-of-range channel leaves both the shadow and the register unchanged.
  if (channel >= static_cast<ULONG>(kChannels)) return;
  if (on) {
    shadow[1] |= 1u << channel;
    shadow[2] |= kCaptureRunning;
  } else {
    shadow[1] &= ~(1u << channel);
    // The running bit of shadow word 2 is cleared only once no channel's capture is on.
    if (shadow[1] == 0) shadow[2] &= ~kCaptureRunning;
  }
  WriteRegister(r, kRegCapture, shadow[1]);
}

void SetResolutionMode(PUCHAR r, ULONG* shadow, ULONG, ULONG resolutionCode) {
  shadow[5] = 0;
  WriteRegister(r, 0x40, 0);
  // Code 2 clears bit 12 of 0x20, and any other code sets it.
  if (resolutionCode == 2) ClearRegisterBits(r, 0x20, 1u << 12);
  else SetRegisterBits(r, 0x20, 1u << 12);
}

void SetInterruptBit3(PUCHAR r, ULONG* interruptShadow, bool on) {
  if (on) *interruptShadow |= 1u << 3;
  else *interruptShadow &= ~(1u << 3);
  WriteRegister(r, 0x18004, *interruptShadow);
}

void SetChannelBufferField(PUCHAR r, ULONG* shadow, ULONG channel, ULONG value) {
  if (channel >= static_cast<ULONG>(kChannels)) return;
  ULONG shift = 2 * channel;
  // For example, channel 3 with value 6 stores 2 in bits 6-7.
  shadow[6] = (shadow[6] & ~(3u << shift)) | ((value % 4) << shift);
  WriteRegister(r, kRegBufferFields, shadow[6]);
}

ULONG GetChannelBufferField(PUCHAR r, ULONG channel) {
  if (channel >= static_cast<ULONG>(kChannels)) return 0;
  // This reads 0x38 rather than the shadowed 0x10, and an out-of-range channel reads 0.
  return (ReadRegister(r, kRegFillingFields) >> (2 * channel)) & 3;
}

}  // namespace capdrv
