// The rule overlay: a detection rule's regions (closed polygons) or lines drawn
// over a picture with their index numbers, alarmed ones in red and the others
// in cyan, on any device context (a drawing surface's or a window's).
#pragma once

#include <cstdint>

#include "platform/display/gdi.h"
#include "zorv_rule_block.h"
#include "zorv_types.h"

namespace zorv::viewkit {

// Draws the block's regions (kind 1) or lines (kind 2) with 2-pixel pens and
// numbers them from 1 by record position in white on a transparent
// background; any other kind, or no block, draws nothing. The alarm mask is
// the u32 at bytes 4-7 of the motion information's data (no information or
// shorter data: the bytes there are, zero-extended); bit i marks record i, so
// records 32 and above are never alarmed. Counts are taken within the block's
// room: at most 30 regions of 16 corners and 204 lines. The DC keeps the
// transparent mode and the white text colour; its pen is given back.
void DrawRuleOverlay(plat::HDC dc, const ZORV_RULE_BLOCK* rule, const ZORV_MV_INFO* motion);

}  // namespace zorv::viewkit
