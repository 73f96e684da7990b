/*
 * Turns a checked record into a plan (its form, and the luma and chroma pages with the index
 * added), then turns a strip and line, or a row, into a page and an offset. A write always takes
 * the full strip or tile form. A read of a picture within 352 x 288 takes the small or the quarter
 * form, chosen by bit 6 of register 0x1C. The transfer routines plan once, then ask for a place
 * for each strip or row.
 */
#include "driver/transfer/transfer_layout.h"

#include "driver/chip_access.h"

namespace capdrv {

namespace {

constexpr ULONG kTileTargets = 8;
constexpr ULONG kSmallWidth = 352;
constexpr ULONG kSmallHeight = 288;
constexpr ULONG kPagesPerIndex = 16;
constexpr ULONG kWriteTilePageBase = 48;
constexpr ULONG kReadTilePageBase = 0x3FF0;
constexpr ULONG kQuarters = 4;
constexpr ULONG kStripHalf = 0x40000;
constexpr ULONG kSmallStripStep = 0x20000;
constexpr ULONG kSmallChromaStep = 0x10000;
constexpr ULONG kQuarterTileColumn = 0x800;
constexpr ULONG kRegLayoutOptions = 0x1C;
constexpr ULONG kSmallStripsBit = 1u << 6;

bool Small(const ZORV_PICTURE_TRANSFER& t) { return t.Width <= kSmallWidth && t.Height <= kSmallHeight; }

// Target 9 gives page 18 + 48 = 66 for a write and 18 + 0x3FF0 = 0x4002 for a read; target 2 gives
// 4; targets 0 and 4-7 give 0.
ULONG LumaPageOf(ULONG target, TransferDirection direction) {
  if (target >= kTileTargets) {
    return 2 * target + (direction == TransferDirection::kWrite ? kWriteTilePageBase : kReadTilePageBase);
  }
  return target >= 1 && target <= 3 ? 2 * target : 0;
}

// Target 9 gives 13, target 2 gives 10, and targets 0 and 4-7 give 8.
ULONG ChromaPageOf(ULONG target) {
  if (target >= kTileTargets) return target + 4;
  return target >= 1 && target <= 3 ? 8 + target : 8;
}

}  // namespace

TransferPlan PlanTransfer(const ZORV_PICTURE_TRANSFER& t, TransferDirection direction, bool smallStripsBit) {
  const bool tiles = t.Target >= kTileTargets;
  TransferForm form = tiles ? TransferForm::kTiles : TransferForm::kStrips;
  if (direction == TransferDirection::kRead && Small(t)) {
    // For tile targets a set bit keeps the full tile form and a clear one takes the quarter form.
    if (tiles) form = smallStripsBit ? TransferForm::kTiles : TransferForm::kTileQuarter;
    else form = smallStripsBit ? TransferForm::kSmallStrips : TransferForm::kStripQuarter;
  }
  const bool quarter = form == TransferForm::kStripQuarter || form == TransferForm::kTileQuarter;
  // Index 6 adds 96 pages in the full forms; in the quarter forms it adds 16 pages (6 div 4 = 1)
  // and gives quarter 2.
  const ULONG pages = kPagesPerIndex * (quarter ? t.Index / kQuarters : t.Index);
  return {form, LumaPageOf(t.Target, direction) + pages, ChromaPageOf(t.Target) + pages,
          quarter ? t.Index % kQuarters : 0};
}

TransferPlan PlanRead(DEVICE_EXTENSION* ext, const ZORV_PICTURE_TRANSFER& t) {
  // The bit is read once per transfer, so every line or row of one read uses the same layout.
  const bool smallStrips = (ReadRegister(ext->Registers, kRegLayoutOptions) & kSmallStripsBit) != 0;
  return PlanTransfer(t, TransferDirection::kRead, smallStrips);
}

WindowPlace LumaStripPlace(const TransferPlan& plan, ULONG strip, ULONG line) {
  const ULONG at = kTransferStripBytes * line;
  switch (plan.form) {
    case TransferForm::kSmallStrips:
      return {plan.lumaPage, kSmallStripStep * strip + at};
    case TransferForm::kStripQuarter: {
      const ULONG q = plan.quarter;
      return {plan.lumaPage + q / 2, kSmallStripStep * (2 * (q % 2) + strip) + at};
    }
    default:
      // Strips 0 and 1 share page Y; strip 2 starts page Y + 1.
      return {plan.lumaPage + strip / 2, kStripHalf * (strip % 2) + at};
  }
}

WindowPlace ChromaStripPlace(const TransferPlan& plan, ULONG strip, ULONG line) {
  const ULONG at = kTransferStripBytes * line;
  switch (plan.form) {
    case TransferForm::kSmallStrips:
      return {plan.chromaPage + 1, kSmallChromaStep * strip + at};
    case TransferForm::kStripQuarter:
      return {plan.chromaPage, kSmallStripStep * plan.quarter + kSmallChromaStep * strip + at};
    default:
      return {plan.chromaPage, kSmallStripStep * strip + at};
  }
}

WindowPlace LumaRowPlace(const TransferPlan& plan, ULONG row) {
  if (plan.form == TransferForm::kTileQuarter) {
    const ULONG q = plan.quarter;
    return {plan.lumaPage + q / 2, kQuarterTileColumn * (q % 2) + kTransferTileRowBytes * row};
  }
  // Row 130 lands on page Y + 1 at offset 2 x 4096. At most 576 / 4 = 144 rows exist, so Y + 1 is
  // the last luma page used.
  return {plan.lumaPage + row / kTransferRowsPerPage, kTransferTileRowBytes * (row % kTransferRowsPerPage)};
}

WindowPlace ChromaRowPlace(const TransferPlan& plan, ULONG row) {
  if (plan.form == TransferForm::kTileQuarter) {
    const ULONG q = plan.quarter;
    // For q = 3 and row 2, the offset is 0x800 + 0x40000 + 2 x 4096 on page C.
    return {plan.chromaPage, kQuarterTileColumn * (q % 2) + kStripHalf * (q / 2) + kTransferTileRowBytes * row};
  }
  return {plan.chromaPage, kTransferTileRowBytes * row};
}

}  // namespace capdrv
