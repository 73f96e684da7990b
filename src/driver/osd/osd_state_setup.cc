// The display state's set-up at open and the chip's descriptors at bring-up
// and at the encoder reset.
#include <cstring>

#include "driver/chip_access.h"
#include "driver/osd/date_line.h"
#include "driver/osd/osd_engine.h"

namespace capdrv {

namespace {

constexpr ULONG kWindowBytes = 0x80000;
constexpr UCHAR kDefaultTemplate[] = {1, 4, 5, 6, 8, 10, 11, 0};

}  // namespace

void ResetOsdOpenState(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderLock, &old);
  for (int s = 0; s < kOsdStreams; ++s) {
    OsdState& state = ext->Osd[s];
    for (int c = 0; c < kOsdChannels; ++c) {
      state.Switch[c] = 0;
      state.ChangeMask[c] = 0;
      UCHAR* line = state.Window[c][0].Data;
      std::memset(line, 0, kOsdDataBytes);
      std::memcpy(line + 4, kDefaultTemplate, sizeof kDefaultTemplate);  // at x 0, y 0
    }
  }
  for (ULONG& second : ext->OsdLastSecond) second = 0;
  KeReleaseSpinLock(&ext->EncoderLock, old);
}

void InitOsdDescriptors(DEVICE_EXTENSION* ext) {
  PUCHAR r = ext->Registers;
  // The page register is left as it was found (the open's memory probe leaves
  // page 0 in view).
  const ULONG page = ReadRegister(r, kRegPage);
  WriteRegister(r, kRegOsdTable, kOsdDescriptorTable);
  WriteRegister(r, kRegOsdShown, 0);
  for (ULONG c = 0; c < kOsdChannels; ++c) {
    for (ULONG w = 0; w < kOsdWindows; ++w) {
      for (ULONG s : {kOsdStreamMain, kOsdStreamSub}) {
        const OsdChipAddress a = OsdDescriptorAddress(c, w, s);
        WriteRegister(r, kRegPage, a.page);  // a plain view of chip memory
        for (ULONG word = 0; word < 3; ++word) WriteRegister(ext->MemoryWindow, a.address % kWindowBytes + 4 * word, 0);
      }
    }
  }
  WriteRegister(r, kRegPage, page);
}

void MarkOsdForRedraw(DEVICE_EXTENSION* ext, ULONG channel) {
  if (channel >= static_cast<ULONG>(kOsdChannels)) return;
  for (int s = 0; s < kOsdStreams; ++s) {
    for (ULONG enable : ext->Osd[s].Enable[channel]) ext->Osd[s].ChangeMask[channel] |= enable;
  }
}

}  // namespace capdrv
