/*
 * Takes the chip from power-on to a working state and back to rest. BringUpChip runs the steps in
 * a fixed order. InitGlobalRegisters writes the global registers, choosing values by chip version,
 * and fills the shadow words that the interrupt routine and the tick also use.
 * RestoreGlobalRegisters rewrites the registers from those shadow words. ZeroGlobalRegisters,
 * ResetChipRegisters and DisableAllChannels take the chip down. Each step that touches state
 * shared with the interrupt routine or the tick DPC runs under SynchronizeWithInterrupt or the
 * matching spin lock.
 */
#include "driver/audio_slots.h"
#include "driver/bringup/bring_up.h"
#include "driver/chip_access.h"
#include "driver/encoder/encoder_registers.h"
#include "driver/interrupts/interrupts.h"
#include "driver/live/live_paths.h"
#include "driver/osd/osd_engine.h"
#include "driver/snapshot/snapshot_engine.h"
#include "driver/tick_lock.h"

namespace capdrv {

namespace {

constexpr ULONG kRegQuantTable = 0x800;
constexpr ULONG kMotionVectorRegister = 0x18084;
constexpr ULONG kEncoderAddressRegisters = 0x18080;

// Writes the pairs in list order. Order counts where an offset repeats: 0x801C gets 0x18 and then
// 0 in InitGlobalRegisters.
void WriteAll(PUCHAR registers, std::initializer_list<std::pair<ULONG, ULONG>> writes) {
  for (auto [offset, value] : writes) WriteRegister(registers, offset, value);
}

}  // namespace

void BringUpChip(DEVICE_EXTENSION* ext) {
  SetupClocks(ext);
  InitChip(ext);
  DetectBoard(ext);
  InitInternalDecoder(ext->Registers);
  InitExternalDecoder(ext->Registers);
  InitVideoInputRegisters(ext->Registers);
  // The microcode and the display memory go through the page register, which
  // the tick's motion results use as well: under the encoder lock.
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderLock, &old);
  LoadMicrocode(ext);
  InitOsdDescriptors(ext);
  KeReleaseSpinLock(&ext->EncoderLock, old);
  InitC000Block(ext);
}

void SetupClocks(DEVICE_EXTENSION* ext) {
  WriteAll(ext->Registers, {{0x8018, 0xD171}, {0x8020, 0x284}, {0x8024, 0x20}, {0x801C, 0xD}});
  // The interval is relative and in 100 ns units, so -200000 is 20 ms. The thread waits, so the
  // caller must be at passive level.
  LARGE_INTEGER settle = MakeLargeInteger(-200000);  // 20 ms
  KeDelayExecutionThread(&settle);
}

void InitChip(DEVICE_EXTENSION* ext) {
  // In step with the interrupt routine: a tick DPC queued before this open reads
  // shadow word 0, and the routine writes the enable register.
  SynchronizeWithInterrupt(ext, [](DEVICE_EXTENSION* e) {
    InitGlobalRegisters(e->Registers, e->MemoryWindow, e->RegisterShadow,
                        static_cast<ULONG>(e->EncoderBufferPhysical.QuadPart));
  });
  {
    // A tick DPC queued before this open may still run the snapshot engine.
    KIRQL old;
    KeAcquireSpinLock(TickLockOf(ext), &old);
    InitSnapshotEngine(ext);
    KeReleaseSpinLock(TickLockOf(ext), old);
  }
  // Only each port's first channel is given: port 1 takes AudioSlotPhysical[0][4] and [1][4], and
  // its other three channels' slots follow in the chip.
  for (int port = 0; port < kInputPorts; ++port) {
    SetAudioSlotAddresses(ext->Registers, static_cast<ULONG>(port),
                          static_cast<ULONG>(ext->AudioSlotPhysical[0][4 * port].QuadPart),
                          static_cast<ULONG>(ext->AudioSlotPhysical[1][4 * port].QuadPart));
  }
}

void LoadRegisterTable1(PUCHAR registers) {
  // Entry i goes to 0x800 + 4i, so the 96 entries end at 0x97C.
  for (int i = 0; i < kQuantTableEntries; ++i) {
    WriteRegister(registers, kRegQuantTable + 4 * i, QuantTable1Entry(i));
  }
}

void LoadRegisterTable2(PUCHAR registers) {
  for (int i = 0; i < kQuantTableEntries; ++i) {
    WriteRegister(registers, kRegQuantTable + 4 * i, QuantTable2Entry(i));
  }
}

void InitGlobalRegisters(PUCHAR r, PUCHAR, ULONG* shadow, ULONG encoderBufferPhysical) {
  // Chips at version 0xC012 or later take the longer set-up. Shadow word 0 keeps the value written
  // to 0x18004 so RestoreGlobalRegisters can write it back.
  if (ReadRegister(r, kRegChipVersion) >= kChipVersionC012) {
    shadow[0] = 0xF7;
    WriteAll(r, {{0x18004, 0xF7}, {0x1800C, 0x3A2}, {0x604, 0x20}, {0x18054, 3},
                 {0x18064, 0x300016F}, {0x18020, 0xFFFC0}});
  } else {
    shadow[0] = 0x77;
    WriteAll(r, {{0x18004, 0x77}, {0x604, 0}, {0x1800C, 0x122}});
  }
  WriteAll(r, {{0xA000, 0xC5}, {0xA800, 0xC5}, {0x8028, 0x15}, {0x801C, 0x18}, {0x801C, 0},
               {0x8000, 0}, {0x14, 9}});
  shadow[1] = 0;
  WriteRegister(r, 0x28, 0xFFFF);
  LoadRegisterTable1(r);
  LoadRegisterTable2(r);
  WriteAll(r, {{0x40C, 0x18}, {0x20, 0x440}, {0x24, 0x440}, {0x20C, 0}, {0x204, 0x189}, {0x1C, 0},
               {0x410, 0x60}, {0x2C, 0x320}, {0x208, 0}, {0xA008, 3}, {0xA808, 3}, {0x1804C, 2}});
  // All 32 encoder address registers start at the same buffer base.
  for (int k = 0; k < 32; ++k) {
    WriteRegister(r, kEncoderAddressRegisters + 4 * k, encoderBufferPhysical);
  }
  // Shadow word 2 mirrors register 0x4. The bit set that follows leaves 0x5F unchanged, since 0x5F
  // already holds bits 0 and 2, so the shadow still matches.
  shadow[2] = 0x5F;
  WriteRegister(r, 0x4, 0x5F);
  SetRegisterBits(r, 0x4, 5);
  WriteRegister(r, 0x200, 6);
  shadow[5] = 0;
  WriteRegister(r, 0x40, 0);
  WriteRegister(r, kMotionVectorRegister, encoderBufferPhysical + kMotionVectorOffset);
  shadow[7] = 0x1A;
  WriteAll(r, {{0x18, 0x1A}, {0x8808, 0}, {0x880C, 0xFFFF}, {0x8820, 0}, {0x4000, 0x6978},
               {0x4004, 6}, {0x4008, 0x800CFFFF}, {0x20000, 0xC003CF}, {0x404C, 0x10000}});
}

void RestoreGlobalRegisters(PUCHAR r, PUCHAR, ULONG* shadow, ULONG encoderBufferPhysical) {
  // Shadow words 1, 0, 2, 5 and 11 supply the values that can differ from the start-up constants;
  // everything else is written as at init.
  WriteAll(r, {{0x8000, 0}, {0x14, 8}, {0x28, shadow[1]}, {0x18004, shadow[0]}});
  LoadRegisterTable1(r);
  LoadRegisterTable2(r);
  WriteAll(r, {{0x20, 0x1440}, {0x24, 0x440}, {0x204, 0x189}, {0x410, 0x60}, {0x2C, 0x320},
               {0x208, 0}, {kEncoderAddressRegisters, encoderBufferPhysical}, {0x4, shadow[2]},
               {0x200, 6}, {0x40, shadow[5]}});
  shadow[7] = 0x1A;
  WriteAll(r, {{0x18, 0x1A}, {0x8808, 0}, {0x880C, 0xFFFF}, {0x8820, 0}, {0x1C, 0},
               {0x20C, shadow[11]}, {0x18020, 0xFFFC0}, {0x20000, 0xC003CF}, {0x9800, 0},
               {kMotionVectorRegister, encoderBufferPhysical + kMotionVectorOffset}});
  for (int w = 7; w <= 11; ++w) shadow[w] = 0xFFFFFFFF;
}

void InitC000Block(DEVICE_EXTENSION* ext) {
  PUCHAR r = ext->Registers;
  WriteAll(r, {{0xC010, 0}, {0xC014, 0x318}, {0xC018, 0x318}});
  // Sets the 32 registers 0xC100 through 0xC17C to 0xFFFF.
  for (int k = 0; k < 32; ++k) WriteRegister(r, 0xC100 + 4 * k, 0xFFFF);
  WriteRegister(r, 0xC028, 0);
}

void ResetChipCore(PUCHAR registers) {
  WriteRegister(registers, 0x18000, 0xFFFFFFFF);
  WriteRegister(registers, 0x18018, 1);
  ReadRegister(registers, 0x0);
  // The counter is volatile so the 3000 increments are kept as a busy wait after the reset writes;
  // the wait's length depends on the processor.
  volatile ULONG count = 0;
  while (count < 3000) count = count + 1;
}

void ZeroGlobalRegisters(PUCHAR registers, ULONG* shadow) {
  static constexpr ULONG kZeroed[] = {0x8000, 0x14,   0x18004, 0x28,    0x20,    0x24,   0x20C,
                                      0x204,  0x410,  0x2C,    0x208,   0x4,     0x200,  0x40,
                                      0x8808, 0x880C, 0x8820,  0x4004,  0x4008,  0xC020, 0xC024,
                                      0xC00C, 0x18044, 0x18040, 0xC004, 0x1C,    0x18020};
  for (ULONG offset : kZeroed) WriteRegister(registers, offset, 0);
  // Only shadow words 0-4 and 13-15 are cleared here; ResetChipRegisters clears every word after
  // calling this.
  for (int w : {0, 1, 2, 3, 4, 13, 14, 15}) shadow[w] = 0;
}

void ResetChipRegisters(DEVICE_EXTENSION* ext) {
  // In step with the interrupt routine, which masks the tick by a
  // read-modify-write of the enable mask that would bring it back.
  SynchronizeWithInterrupt(ext, [](DEVICE_EXTENSION* e) {
    ZeroGlobalRegisters(e->Registers, e->RegisterShadow);
    // Every shadow word, including those ZeroGlobalRegisters leaves alone, is zeroed before the
    // interrupt routine can run again.
    for (ULONG& w : e->RegisterShadow) w = 0;
  });
}

void DisableAllChannels(DEVICE_EXTENSION* ext) {
  {
    // The capture mask is one word that stream requests change too, under
    // the encoder lock: without it a channel switched on meanwhile is lost.
    KIRQL old;
    KeAcquireSpinLock(&ext->EncoderLock, &old);
    for (ULONG c = 0; c < kChannels; ++c) {
      SetCaptureEnable(ext->Registers, ext->RegisterShadow, c, false);
    }
    KeReleaseSpinLock(&ext->EncoderLock, old);
  }
  // The DMA stops come after the capture mask is cleared and outside the encoder lock.
  StopPreviewDma(ext);
  StopLiveDma(ext);
}

}  // namespace capdrv
