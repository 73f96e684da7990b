/*
 * Writes each input port's slot addresses into the chip and reads which slot a channel is filling.
 */
#include "driver/audio_slots.h"

#include "driver/chip_access.h"

namespace capdrv {

namespace {
constexpr ULONG kRegAudioSlots = 0x180A0;
constexpr ULONG kRegFillingBuffers = 0x18010;
}  // namespace

void SetAudioSlotAddresses(PUCHAR registers, ULONG port, ULONG firstSlotPhysical,
                           ULONG secondSlotPhysical) {
  WriteRegister(registers, kRegAudioSlots + 8 * port, firstSlotPhysical);
  WriteRegister(registers, kRegAudioSlots + 8 * port + 4, secondSlotPhysical);
}

ULONG GetAudioSlotBit(PUCHAR registers, ULONG channel) {
  // Channels wrap at 16: channel 17 reads bit 16 + 1 = 17.
  return (ReadRegister(registers, kRegFillingBuffers) >> (16 + channel % 16)) & 1;
}

}  // namespace capdrv
