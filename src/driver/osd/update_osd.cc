// UpdateOsd: the date and time line once a second, the bitmap windows when
// marked; every transfer through the memory window's transfer block.
#include <cstring>

#include "driver/chip_access.h"
#include "driver/osd/date_line.h"
#include "driver/osd/date_template.h"
#include "driver/osd/osd_engine.h"
#include "zorv_le.h"

namespace capdrv {

namespace {

constexpr ULONG kTransferMode = 0x8000;  // of the page register
constexpr ULONG kPageField = 0x3FFF;
constexpr ULONG kTransferBusy = 1u << 31;
constexpr ULONG kDescriptorBytes = 12;
constexpr ULONG kSentWord2 = 0x1FFFFFFF;  // the third word's top three bits are not sent
constexpr ULONG kLargeFromCode = 6;

struct WorkBuffers {
  UCHAR* bands;
  UCHAR* blocks;
  ULONG bandsTag;
  ULONG blocksTag;

  // Both zeroed, or none (the other freed) when the pool has no room.
  bool Allocate() {
    bands = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kOsdWorkBytes, bandsTag));
    blocks = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kOsdWorkBytes, blocksTag));
    if (bands && blocks) {
      std::memset(bands, 0, kOsdWorkBytes);
      std::memset(blocks, 0, kOsdWorkBytes);
      return true;
    }
    Free();
    return false;
  }
  void Free() {
    if (bands) ExFreePoolWithTag(bands, bandsTag);
    if (blocks) ExFreePoolWithTag(blocks, blocksTag);
    bands = blocks = nullptr;
  }
};

bool Upload(DEVICE_EXTENSION* ext, OsdChipAddress to, const UCHAR* bytes, ULONG count) {
  return WindowTransferWrite(ext->MemoryWindow, ext->Registers, to.page & kPageField, to.address, bytes, count);
}

bool UploadDescriptor(DEVICE_EXTENSION* ext, OsdChipAddress to, const ULONG words[3]) {
  UCHAR bytes[kDescriptorBytes];
  for (int i = 0; i < 3; ++i) zorv::StoreLE32(bytes + 4 * i, words[i]);
  return Upload(ext, to, bytes, kDescriptorBytes);
}

OsdFontSize FontFor(ULONG resolutionCode) {
  return resolutionCode >= kLargeFromCode ? OsdFontSize::kLarge : OsdFontSize::kSmall;
}

// The channel number c / 4 decides, as the chip's port of channel c counts.
OsdLayout LayoutFor(ULONG channel, const DEVICE_EXTENSION* ext) {
  const ULONG code = ext->MainConfig[channel / 4].Resolution;
  return code == 6 || code == 7 ? OsdLayout::kFullWidth : OsdLayout::kReduced;
}

// The line buffer: window 0's x and y, then its template expanded with the
// local time.
void ExpandLine(const OsdWindowRecord& window0, UCHAR* line) {
  LARGE_INTEGER system, local;
  KeQuerySystemTime(&system);
  ExSystemTimeToLocalTime(&system, &local);
  TIME_FIELDS fields;
  RtlTimeToTimeFields(&local, &fields);
  std::memcpy(line, window0.Data, 4);
  ExpandDateTemplate(line + 4, kOsdLineTextBytes, window0.Data + 4, fields);
}

void DrawLine(DEVICE_EXTENSION* ext, ULONG c, ULONG s, OsdFontSize size, OsdLayout layout) {
  UCHAR line[kOsdLineBytes] = {};
  ExpandLine(ext->Osd[s].Window[c][0], line);
  WorkBuffers work{nullptr, nullptr, kTagOsdDrawBands, kTagOsdDrawBlocks};
  if (!work.Allocate()) return;  // drawn again at the next second
  OsdLineLayout result;
  LayoutDateLine(line, c, work.bands, work.blocks, &result, size, layout, s);
  UploadDescriptor(ext, result.descriptor, result.words);
  for (ULONG n = 0; n < result.blockCount; ++n) {
    Upload(ext, result.block[n], result.blocks + kOsdBlockBytes * n, kOsdBlockBytes);
  }
  work.Free();
  SetRegisterBits(ext->Registers, kRegOsdShown, 1);
}

// The line switched off: its window disappears once the zero descriptor is in.
void ClearLine(DEVICE_EXTENSION* ext, ULONG c, ULONG s, OsdFontSize size, OsdLayout layout) {
  UCHAR line[kOsdLineBytes] = {};
  std::memcpy(line, ext->Osd[s].Window[c][0].Data, 4);
  WorkBuffers work{nullptr, nullptr, kTagOsdClearBands, kTagOsdClearBlocks};
  if (!work.Allocate()) return;
  OsdLineLayout result;
  LayoutDateLine(line, c, work.bands, work.blocks, &result, size, layout, s);
  const ULONG zero[3] = {0, 0, 0};
  if (UploadDescriptor(ext, result.descriptor, zero)) ext->Osd[s].ChangeMask[c] &= ~1u;
  work.Free();
}

// One transfer of a bitmap window: false when the engine stayed busy or
// never reported the transfer done, and the window is to be uploaded again.
bool UploadPiece(DEVICE_EXTENSION* ext, OsdChipAddress to, const UCHAR* bytes, ULONG count) {
  bool idle = false;
  for (int i = 0; i < kOsdBusyPolls && !idle; ++i) idle = !(ReadRegister(ext->MemoryWindow, 0) & kTransferBusy);
  return idle && Upload(ext, to, bytes, count);
}

struct Cut {
  ULONG pieceBytes;  // per transfer
  ULONG piecesPerTarget;
};

bool CutOf(ULONG format, Cut* cut) {
  switch (format) {
    case 0:
      *cut = {32, 1};
      return true;
    case 1:
      *cut = {64, 1};
      return true;
    case 2:
      *cut = {64, 6};
      return true;
    default:
      return false;
  }
}

// Whether every transfer went out.
bool UploadWindow(DEVICE_EXTENSION* ext, const OsdWindowRecord& w) {
  SetRegisterBits(ext->Registers, kRegPage, kTransferMode);
  UCHAR descriptor[kDescriptorBytes];
  for (int i = 0; i < 3; ++i) zorv::StoreLE32(descriptor + 4 * i, i == 2 ? w.Descriptor[2] & kSentWord2 : w.Descriptor[i]);
  bool whole = UploadPiece(ext, {w.DescriptorAddress, w.DescriptorPage}, descriptor, kDescriptorBytes);
  Cut cut;
  if (!CutOf(w.Format, &cut)) return whole;
  const ULONG length = w.DataLength < kOsdDataBytes ? w.DataLength : kOsdDataBytes;
  ULONG targets = length / (cut.pieceBytes * cut.piecesPerTarget);
  if (targets > kOsdChunkTargets) targets = kOsdChunkTargets;
  const UCHAR* data = w.Data;
  for (ULONG k = 0; k < targets; ++k) {
    const ZORV_OSD_CHUNK_TARGET& t = w.Targets[k];
    for (ULONG piece = 0; piece < cut.piecesPerTarget; ++piece, data += cut.pieceBytes) {
      whole &= UploadPiece(ext, {t.Address + cut.pieceBytes * piece, t.Page}, data, cut.pieceBytes);
    }
  }
  return whole;
}

}  // namespace

void UpdateOsd(DEVICE_EXTENSION* ext, ULONG c, ULONG s, ULONG milliseconds) {
  if (c >= static_cast<ULONG>(kOsdChannels) || s > kOsdSub || !ext->MemoryWindow) return;
  OsdState& state = ext->Osd[s];
  const OsdFontSize size = FontFor((s == kOsdSub ? ext->SubConfig : ext->MainConfig)[c].Resolution);
  const OsdLayout layout = LayoutFor(c, ext);
  const ULONG second = milliseconds / 1000;
  if (second != ext->OsdLastSecond[c]) {
    // The main stream's call leaves the second to the sub stream's, which follows it.
    if (s == kOsdSub) ext->OsdLastSecond[c] = second;
    if (state.Switch[c]) DrawLine(ext, c, s, size, layout);
    else if (state.ChangeMask[c] & 1) ClearLine(ext, c, s, size, layout);
  }
  for (ULONG w = 1; w < static_cast<ULONG>(kOsdWindows); ++w) {
    const ULONG bit = 1u << w;
    if (!(state.ChangeMask[c] & bit)) continue;
    state.ChangeMask[c] &= ~bit;
    if (!UploadWindow(ext, state.Window[c][w])) state.ChangeMask[c] |= bit;
    SetRegisterBits(ext->Registers, kRegOsdShown, bit);
  }
}

}  // namespace capdrv
