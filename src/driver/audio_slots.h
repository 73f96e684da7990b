// The register side of the audio slots: where the chip writes each input
// port's slots, and which slot a channel is filling.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

// Registers 0x180A0 + 8k and 0x180A4 + 8k: the first and the second slot of
// port k's first channel; the other three channels' slots follow it.
void SetAudioSlotAddresses(PUCHAR registers, ULONG port, ULONG firstSlotPhysical,
                           ULONG secondSlotPhysical);
// Bit 16 + c of register 0x18010: the slot (0 or 1) channel c is filling.
ULONG GetAudioSlotBit(PUCHAR registers, ULONG channel);

}  // namespace capdrv
