// The preview's programming from a preview port layout: the DMA stopped, the
// chip's preview ports set from the layout and the channels' preview sizes,
// each channel's masks, record size and buffers, and the DMA started for the
// channels that preview.
#include "driver/chip_access.h"
#include "driver/live/live_paths.h"
#include "driver/picture_tables.h"

namespace capdrv {

namespace {

constexpr ULONG kRegPortLines = 0xC00C;
constexpr ULONG kRegReduced = 0xC008;
constexpr ULONG kRegScaleLow = 0xC020;
constexpr ULONG kRegScaleHigh = 0xC024;
constexpr ULONG kRegWindowA = 0xC014;
constexpr ULONG kRegWindowB = 0xC018;
constexpr ULONG kRegPortOff = 0xC010;
constexpr ULONG kRegPortChannels = 0xC200;
constexpr ULONG kRegPortValues = 0xC100;
constexpr ULONG kRegPortModes = 0x18044;
constexpr ULONG kRegSecondOutputs = 0x18040;
constexpr ULONG kWindow525 = 0x3BD;
constexpr ULONG kWindow625 = 0x318;
constexpr ULONG kModes525Bit = 12;  // of the port modes: the 525-line standard
constexpr ULONG kDeliveryAudioOnly = 2;

// Words of a port block of the preview copy.
constexpr int kModeWord = 9;
constexpr int kPortZeroChannelWord = 3;
constexpr int kPortZeroModeA = 11;
constexpr int kPortZeroModeB = 12;
constexpr int kPortZeroOutputA = 19;
constexpr int kPortZeroOutputB = 20;

// The value is shifted and then cut to the field. For example, shift 4, width 2 and value 7 give
// mask 0x30 and write 0x30; the remaining bits keep their register value.
void SetField(PUCHAR r, ULONG offset, ULONG shift, ULONG width, ULONG value) {
  const ULONG mask = ((1u << width) - 1) << shift;
  WriteRegister(r, offset, (ReadRegister(r, offset) & ~mask) | ((value << shift) & mask));
}

void SetBit(PUCHAR r, ULONG offset, ULONG bit, bool on) { SetField(r, offset, bit, 1, on ? 1 : 0); }

// Channel c's two bits of 0xC020 (channels 0-7) or 0xC024 (8-15).
void SetScale(PUCHAR r, ULONG c, ULONG value) {
  // Channel 10, for instance, goes to bits 4-5 of 0xC024.
  SetField(r, c < 8 ? kRegScaleLow : kRegScaleHigh, 2 * (c % 8), 2, value);
}

bool PreviewOn(const DEVICE_EXTENSION* ext, ULONG c) { return ext->PreviewConfig[c].Enabled != 0; }
ULONG SizeCodeOf(const DEVICE_EXTENSION* ext, ULONG c) { return ext->PreviewConfig[c].SizeCode; }

// Port mode 1 (one channel in the port's picture): the width and line mode
// of the channel at its first position.
void SinglePortMode(PUCHAR r, ULONG p, ULONG sizeCode) {
  // Size codes 6 and 7 clear the port's line bit 8 + p, and codes 4 and 5 set it. Within each
  // pair, the first code writes 2 into the two-bit field at 2p and the second writes 3. Any other
  // code leaves the port's mode bits untouched.
  switch (sizeCode) {
    case 6:
    case 7:
      SetField(r, kRegPortModes, 2 * p, 2, sizeCode == 6 ? 2 : 3);
      SetBit(r, kRegPortModes, 8 + p, false);
      break;
    case 4:
    case 5:
      SetField(r, kRegPortModes, 2 * p, 2, sizeCode == 4 ? 2 : 3);
      SetBit(r, kRegPortModes, 8 + p, true);
      break;
    default:
      break;
  }
}

void PortZeroOutputs(PUCHAR r, const ZORV_PORT_BLOCK& port, const DEVICE_EXTENSION* ext) {
  // Output B is considered only when output A is on.
  if (port.Word[kPortZeroOutputA] > 0 && port.Word[kPortZeroModeA] != 5) {
    SetBit(r, kRegSecondOutputs, 0, true);
    if (port.Word[kPortZeroOutputB] > 0 && port.Word[kPortZeroModeB] != 5) SetBit(r, kRegSecondOutputs, 1, true);
  }
  // The modes are read once, after the loop over ports has set its bits, and the cases below
  // rewrite bits 13-15 from that value.
  const ULONG modes = ReadRegister(r, kRegPortModes);
  switch (port.Word[kPortZeroModeA]) {
    case 1:
      // Port zero's channel is the low four bits of word 3.
      switch (SizeCodeOf(ext, port.Word[kPortZeroChannelWord] & 0xF)) {
        case 6:
          WriteRegister(r, kRegPortModes, (modes & ~0x8000u) | 0x4000);
          break;
        case 7:
          WriteRegister(r, kRegPortModes, (modes & ~0x8000u) | 0x6000);
          break;
        case 5:
          WriteRegister(r, kRegPortModes, modes | 0xE000);
          break;
        case 4:
          WriteRegister(r, kRegPortModes, modes | 0xC000);
          break;
        default:
          break;
      }
      break;
    case 3:
      WriteRegister(r, kRegPortModes, (modes & ~0x6000u) | 0x8000);
      break;
    case 5:
      WriteRegister(r, kRegPortModes, modes | 0xA000);
      break;
    default:
      break;
  }
}

}  // namespace

// Called after StopPreviewDmaLocked under the configuration lock. The SetRegisterBits calls below
// then build on the zeroed port, window and mode registers.
void ApplyPreviewPortLayout(const ZORV_PORT_LAYOUT* layout, DEVICE_EXTENSION* ext) {
  PUCHAR r = ext->Registers;
  WriteRegister(r, kRegPortLines, 0);
  // The window follows the standard of the last previewing channel. If none previews, the 625-line
  // window is used.
  ULONG standard = kStandard625;
  for (ULONG c = 0; c < kChannels; ++c) {
    if (!PreviewOn(ext, c)) continue;
    standard = ext->VideoInput[c].Standard;
    // Full-size codes 6 and 7 are not reduced. Codes 4 and 5 are reduced with scale 0, code 3 with
    // scale 3, and code 1 with scale 1. Other codes leave the channel's bits as they were.
    switch (SizeCodeOf(ext, c)) {
      case 6:
      case 7:
        SetBit(r, kRegReduced, c, false);
        SetScale(r, c, 0);
        break;
      case 4:
      case 5:
        SetBit(r, kRegReduced, c, true);
        SetScale(r, c, 0);
        break;
      case 3:
        SetBit(r, kRegReduced, c, true);
        SetScale(r, c, 3);
        break;
      case 1:
        SetBit(r, kRegReduced, c, true);
        SetScale(r, c, 1);
        break;
      default:
        break;
    }
  }
  const ULONG window = standard == kStandard525 ? kWindow525 : kWindow625;
  SetRegisterBits(r, kRegWindowA, window);
  SetRegisterBits(r, kRegWindowB, window);
  SetBit(r, kRegPortModes, kModes525Bit, standard == kStandard525);

  for (ULONG p = 0; p < kInputPorts; ++p) {
    const ZORV_PORT_BLOCK& port = layout->Port[p];
    SetBit(r, kRegPortOff, p, false);
    for (int k = 0; k < kPortPositions; ++k) {
      // Each position's channel occupies one 4-bit nibble. For example, channel 5 at position 2
      // sets 0x500 in port p's channel word.
      SetRegisterBits(r, kRegPortChannels + 4 * p, port.ChannelAt(k) << (4 * k));
      const ULONG values = port.PositionValues(k);
      // The two halves go to consecutive words. Port 1, position 2 uses 0xC130 for the low half
      // and 0xC134 for the high half.
      WriteRegister(r, kRegPortValues + 32 * p + 8 * k, values & 0xFFFF);
      WriteRegister(r, kRegPortValues + 32 * p + 8 * k + 4, values >> 16);
    }
    switch (port.Word[kModeWord]) {
      case 1:
        SinglePortMode(r, p, SizeCodeOf(ext, port.ChannelAt(0)));
        break;
      case 3:
        SetField(r, kRegPortModes, 2 * p, 2, 0);
        SetBit(r, kRegPortModes, 8 + p, true);
        break;
      case 5:
        // Mode 5 sets only the low bit of the port's two-bit field, plus its line bit.
        SetBit(r, kRegPortModes, 2 * p, true);
        SetBit(r, kRegPortModes, 8 + p, true);
        break;
      default:
        break;
    }
  }
  PortZeroOutputs(r, layout->Port[0], ext);
}

void ProgramPreviewLayout(const ZORV_PORT_LAYOUT* source, DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->ConfigLock, &old);
  // The layout is copied under the lock so that both ApplyPreviewPortLayout and StartPreviewDma
  // see one consistent layout.
  const ZORV_PORT_LAYOUT layout = *source;  // the stored copy may be replaced meanwhile
  // Clearing the enabled mask first makes OnPreviewFrame drop any picture that arrives while the
  // ports are reprogrammed.
  InterlockedExchange(&ext->Live.PreviewEnabled, 0);
  StopPreviewDmaLocked(ext);
  ApplyPreviewPortLayout(&layout, ext);
  LONG enabled = 0;
  for (ULONG c = 0; c < kChannels; ++c) {
    const ZORV_PREVIEW_CONFIG& cfg = ext->PreviewConfig[c];
    // Delivery mode 2 (audio only) keeps a channel out of the preview mask. UpdateChannelDataMasks
    // still counts it as a live-audio channel, because it tests for delivery mode 2 or higher.
    if (cfg.Enabled && cfg.DeliveryMode != kDeliveryAudioOnly) enabled |= 1 << c;
    ZORV_LIVE_RECORD& audio = ext->Live.Audio[c];
    // The low half of Source keeps the audio source code; the high half takes the channel's sample
    // rate.
    audio.Source = (audio.Source & 0xFFFF) | (ext->VideoInput[c].SampleRate & 0xFFFF) << 16;
    UpdateChannelDataMasks(ext, c);
    if (cfg.Enabled) ext->Live.LastStandard[c] = ext->VideoInput[c].Standard;
    // A channel that is not enabled keeps the standard it last previewed with. While that value is
    // 0, the 625-line standard is used.
    const ULONG standard = ext->Live.LastStandard[c] ? ext->Live.LastStandard[c] : kStandard625;
    const PictureSize size = PictureSizeFor(standard, cfg.SizeCode);
    // The width goes in the low half and the height in the high half. For example, 704 by 576
    // gives 0x024002C0.
    ext->Live.Preview[c].Size = size.width | size.height << 16;
    // The buffers are reloaded before their addresses are written, because
    // SetPreviewBufferAddresses reads them from Current.
    ReloadPreviewBuffers(c, ext);
    SetPreviewBufferAddresses(c, standard, ext);
  }
  // The mask is published before the DMA and its interrupt start, so the first finished picture
  // already passes OnPreviewFrame's check.
  InterlockedExchange(&ext->Live.PreviewEnabled, enabled);
  StartPreviewDma(static_cast<ULONG>(enabled), &layout, ext);
  KeReleaseSpinLock(&ext->ConfigLock, old);
}

void ProgramStoredPreviewLayout(DEVICE_EXTENSION* ext) { ProgramPreviewLayout(&ext->PreviewLayout, ext); }

}  // namespace capdrv
