// Where a transferred picture lies in chip memory. A page is 512 KiB seen
// through the memory window; each transfer has a luma page Y and a chroma
// page C by its target:
//
//   target 1: Y 2, C 9;  2: Y 4, C 10;  3: Y 6, C 11;  0 and 4-7: Y 0, C 8;
//   8-15: Y 2 x target + 48 for a write, 2 x target + 0x3FF0 for a read,
//         C target + 4
//
// and 16 x index added to both, except in the quarter forms, which add
// 16 x (index div 4) and take index mod 4 as the quarter q.
//
// Targets 0-7 keep a picture in strips of 256 bytes of each line: line y of
// strip s at the strip's base + 256y. The luma strips lie at page Y offset
// 0, page Y offset 0x40000 and page Y + 1 offset 0; the chroma lines,
// interleaved U0 V0 U1 V1 ..., in strips at page C offset 0x20000 x s. A
// read of a picture within 352 x 288 takes the small-strip form when bit 6
// of register 0x1C is set (luma strips at page Y offset 0x20000 x s, chroma
// in page C + 1 at 0x10000 x s), the quarter form when it is clear (luma
// strip s at offset 0x20000 x (2q' + s), q' = q mod 2, of page Y for q = 0,
// 1 or Y + 1 for q = 2, 3; chroma strip s at page C offset 0x20000 x q +
// 0x10000 x s).
//
// Targets 8-15 keep it in tiles: each row of 4096 bytes holds four lines, a
// 32-bit word per column with the first line in its top byte; luma rows from
// page Y offset 0, continuing at page Y + 1 after 128 rows; chroma rows (a U
// word, then a V word, per chroma column) from page C offset 0. A read of a
// picture within 352 x 288 with bit 6 of 0x1C clear uses the quarter form:
// luma rows from offset 0x800 x (q mod 2) of page Y (q = 0, 1) or Y + 1
// (q = 2, 3), chroma rows from 0x800 x (q mod 2) + 0x40000 x (q div 2) of
// page C.
#pragma once

#include "driver/transfer/picture_transfer.h"

namespace capdrv {

constexpr ULONG kTransferStripBytes = 256;
constexpr ULONG kTransferTileRowBytes = 4096;
constexpr ULONG kTransferRowsPerPage = 128;
constexpr ULONG kTransferLinesPerTile = 4;
constexpr ULONG kTransferWindowBytes = 0x80000;

enum class TransferForm { kStrips, kSmallStrips, kStripQuarter, kTiles, kTileQuarter };

// A place in chip memory: a page-register value and an offset in the window.
struct WindowPlace {
  ULONG page;
  ULONG offset;
};

struct TransferPlan {
  TransferForm form;
  ULONG lumaPage;    // Y, index included
  ULONG chromaPage;  // C, index included
  ULONG quarter;     // q of the quarter forms
};

TransferPlan PlanTransfer(const ZORV_PICTURE_TRANSFER& t, TransferDirection direction, bool smallStripsBit);
// A read's plan, with bit 6 of register 0x1C as it stands.
TransferPlan PlanRead(DEVICE_EXTENSION* ext, const ZORV_PICTURE_TRANSFER& t);

// Strip forms: where strip s of luma line y, or of chroma line y, starts.
WindowPlace LumaStripPlace(const TransferPlan& plan, ULONG strip, ULONG line);
WindowPlace ChromaStripPlace(const TransferPlan& plan, ULONG strip, ULONG line);
// Tile forms: where luma row r, or chroma row r, starts.
WindowPlace LumaRowPlace(const TransferPlan& plan, ULONG row);
WindowPlace ChromaRowPlace(const TransferPlan& plan, ULONG row);

}  // namespace capdrv
