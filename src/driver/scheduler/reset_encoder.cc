#include "driver/audio_slots.h"
#include "driver/bringup/bring_up.h"
#include "driver/interrupts/interrupts.h"
#include "driver/live/live_paths.h"
#include "driver/osd/osd_engine.h"
#include "driver/scheduler/scheduler.h"
#include "driver/scheduler/stream_side.h"

namespace capdrv {

namespace {

// What the register reset zeroes and the restore writes back from the
// shadow: the interrupt enable mask (word 0), the capture enables (word 1)
// and register 0x4 with its capture bit (word 2).
constexpr int kKeptShadowWords = 3;

struct KeptEnables {
  ULONG words[kKeptShadowWords];
};

// In step with the interrupt routine, whose tick DPC unmasks the tick by the
// shadow: the kept enables back into the shadow, then the global registers.
void RestoreEnables(DEVICE_EXTENSION* ext, void* context) {
  const auto* kept = static_cast<const KeptEnables*>(context);
  for (int w = 0; w < kKeptShadowWords; ++w) ext->RegisterShadow[w] = kept->words[w];
  RestoreGlobalRegisters(ext->Registers, ext->MemoryWindow, ext->RegisterShadow,
                         static_cast<ULONG>(ext->EncoderBufferPhysical.QuadPart));
}

void RunLocked(DEVICE_EXTENSION* ext, void (*step)(DEVICE_EXTENSION*)) {
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderLock, &old);
  step(ext);
  KeReleaseSpinLock(&ext->EncoderLock, old);
}

// Steps 3 and 4: the chip up again; the microcode and the display memory go
// through the page register, under the encoder lock.
void BringUpAgain(DEVICE_EXTENSION* ext) {
  PUCHAR r = ext->Registers;
  DetectBoard(ext);
  InitInternalDecoder(r);
  InitExternalDecoder(r);
  InitVideoInputRegisters(r);
  RunLocked(ext, LoadMicrocode);
  RunLocked(ext, InitOsdDescriptors);
  InitC000Block(ext);
  ProgramStoredPreviewLayout(ext);
  for (ULONG port = 0; port < 4; ++port) {
    ULONG c = 4 * port;
    SetAudioSlotAddresses(r, port, static_cast<ULONG>(ext->AudioSlotPhysical[0][c].QuadPart),
                          static_cast<ULONG>(ext->AudioSlotPhysical[1][c].QuadPart));
  }
}

LONG LowestChannel(LONG mask) {
  for (LONG c = 0; c < kChannels; ++c) {
    if (mask & ChannelBit(static_cast<ULONG>(c))) return c;
  }
  return -1;
}

}  // namespace

void ResetEncoder(DEVICE_EXTENSION* ext) {
  SchedulerState& s = ext->Scheduler;
  PUCHAR r = ext->Registers;
  // The busy flag stays taken through the reset, so that nothing starts an
  // encode in the middle of it; a stale encode-done event does nothing. Under
  // the encoder lock, so that an encode-done call running now ends first.
  {
    KIRQL old;
    KeAcquireSpinLock(&ext->EncoderLock, &old);
    InterlockedExchange(&s.Busy, 1);
    InterlockedExchange(&s.Resetting, 1);
    InterlockedExchange(&ext->ManualEncode, 0);  // a hand-started encode the reset drops
    KeReleaseSpinLock(&ext->EncoderLock, old);
  }
  const ULONG count = static_cast<ULONG>(InterlockedIncrement(reinterpret_cast<volatile LONG*>(&s.ResetCount)));
  InterlockedExchange(&ext->EncoderResetFlag, 1);
  DbgPrint("Encoder Time Out , Reset FPGA %d times!\n", static_cast<int>(count));

  KeptEnables kept{};
  for (int w = 0; w < kKeptShadowWords; ++w) kept.words[w] = ext->RegisterShadow[w];
  ResetChipRegisters(ext);
  DisableAllChannels(ext);
  InterlockedExchange(&ext->Ring.Overflow, 0);
  ResetChipCore(r);
  InterlockedExchange(&ext->EncoderResetFlag, 0);
  InterlockedExchange(&s.Main.Ready, 0);

  BringUpAgain(ext);
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderLock, &old);
  for (ULONG c = 0; c < kChannels; ++c) {
    // Every stream starts again with its parameter sets and an IDR picture:
    // the encode that never ended left the sub stream's reference unwritten too.
    for (int word : {stats::kMainGopCountdown, stats::kMainHeaderCountdown, stats::kSubGopCountdown,
                     stats::kSubHeaderCountdown}) {
      Stat(ext, c, word) = 0;
    }
    MarkOsdForRedraw(ext, c);
  }
  KeReleaseSpinLock(&ext->EncoderLock, old);

  // The register reset zeroed the interrupt and capture enables with their
  // shadow; without them neither encode done nor the tick would come back.
  SynchronizeWithInterrupt(ext, RestoreEnables, &kept);

  const LONG mainOn = InterlockedRead(&s.Main.Enabled);
  const LONG subOn = InterlockedRead(&s.Sub.Enabled);
  InterlockedExchange(&s.Sub.Ready, subOn);
  InterlockedExchange(&s.Main.Ready, mainOn);
  InterlockedExchange(&s.Main.Restart, mainOn);
  InterlockedOr(&s.Sub.Restart, subOn);
  if (mainOn) InterlockedExchange(&s.CurrentMainChannel, LowestChannel(mainOn));
  InterlockedExchange(&s.Alternation, 1);

  InterlockedExchange(&s.Resetting, 0);
  InterlockedExchange(&s.Busy, 0);
  if (!InterlockedRead(&ext->Ring.Overflow) && !InterlockedRead(&s.Pause)) KickEncoderLocked(ext);
}

}  // namespace capdrv
