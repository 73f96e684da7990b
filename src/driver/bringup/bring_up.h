// Chip bring-up and the video inputs: from power-on to a chip that encodes,
// previews and captures (clocks, global registers, quantisation tables,
// microcode, the on-board memory probe, the internal and external video
// decoders, the line standard, picture adjustments, board detection), and the
// routines that return it to rest.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

constexpr ULONG kRegChipVersion = 0xB004;
// Chips from this version on take the newer interrupt and DMA set-up.
constexpr ULONG kChipVersionC012 = 0xC012;

// The open's order: SetupClocks, InitChip, DetectBoard, InitInternalDecoder,
// InitExternalDecoder, InitVideoInputRegisters, LoadMicrocode, the
// on-screen-display memory set-up, InitC000Block. Passive level.
void BringUpChip(DEVICE_EXTENSION* ext);

// Passive level: waits 20 ms for the clocks.
void SetupClocks(DEVICE_EXTENSION* ext);
void InitChip(DEVICE_EXTENSION* ext);
void InitGlobalRegisters(PUCHAR registers, PUCHAR memoryWindow, ULONG* shadow,
                         ULONG encoderBufferPhysical);
void RestoreGlobalRegisters(PUCHAR registers, PUCHAR memoryWindow, ULONG* shadow,
                            ULONG encoderBufferPhysical);
void LoadRegisterTable1(PUCHAR registers);
void LoadRegisterTable2(PUCHAR registers);
void LoadMicrocode(DEVICE_EXTENSION* ext);
void InitC000Block(DEVICE_EXTENSION* ext);
// Device start, passive level (waits 20 ms): the memory configuration, bit 0
// set for a memory that keeps two addresses 0x400 apart, bits 0 and 1 clear
// for one that aliases them.
ULONG ProbeMemory(PUCHAR registers, PUCHAR memoryWindow);

// The H.264 quantisation tables as written: 96 forward multipliers (QP mod
// 6, then the 16 positions of a 4x4 block in raster order) and the 96
// matching dequantisation scales ORed with 0x8000.
ULONG QuantTable1Entry(int index);
ULONG QuantTable2Entry(int index);
constexpr int kQuantTableEntries = 96;

// Video inputs.
void DetectBoard(DEVICE_EXTENSION* ext);
void InitInternalDecoder(PUCHAR registers);
void InitExternalDecoder(PUCHAR registers);
void InitVideoInputRegisters(PUCHAR registers);
// The standard is the card's; the channel is not used.
void SetStandard525(ULONG channel, PUCHAR registers);
void SetStandard625(ULONG channel, PUCHAR registers);
// Writes the channel's pending picture adjustments; returns the pending flags
// left (bit 0 and bits above 4).
ULONG ApplyPictureAdjust(ULONG channel, DEVICE_EXTENSION* ext);
// Each returns the flag bits it handles, 30 (bits 1-4).
ULONG AdjustInternalPicture(PUCHAR registers, ULONG channel, ULONG flags,
                            const ULONG adjustments[kVideoAdjustments]);
ULONG AdjustExternalPicture(PUCHAR registers, ULONG channel, ULONG flags,
                            const ULONG adjustments[kVideoAdjustments]);

// Back to rest.
void ResetChipCore(PUCHAR registers);
void ResetChipRegisters(DEVICE_EXTENSION* ext);
void ZeroGlobalRegisters(PUCHAR registers, ULONG* shadow);
void DisableAllChannels(DEVICE_EXTENSION* ext);

}  // namespace capdrv
