// Laying out and rendering the date and time line (window 0) for the chip:
// where its descriptor and blocks lie in chip memory, the descriptor words,
// the glyphs rendered into bands and the bands interleaved into the 16 x 16
// blocks the chip shows.
#pragma once

#include "platform/kernel/ntdef.h"

namespace capdrv {

using kernel::LONG;
using kernel::UCHAR;
using kernel::ULONG;

enum class OsdFontSize { kSmall, kLarge };
// Full width: the channel's port encodes full-height pictures; reduced: the rest.
enum class OsdLayout { kReduced, kFullWidth };

constexpr ULONG kOsdStreamMain = 0;
constexpr ULONG kOsdStreamSub = 1;

constexpr ULONG kOsdLineBytes = 256;  // u16 x, u16 y, then the text and its 0
constexpr ULONG kOsdLineTextBytes = kOsdLineBytes - 4;
constexpr ULONG kOsdBlockBytes = 32;
constexpr ULONG kOsdLineBlocks = 88;  // 2 block rows of 44 columns
constexpr ULONG kOsdWorkBytes = kOsdLineBlocks * kOsdBlockBytes;  // 2816

struct OsdChipAddress {
  ULONG address;  // chip byte address
  ULONG page;     // its page (address / 512 KiB)
};

// The memory plan.
OsdChipAddress OsdDescriptorAddress(ULONG channel, ULONG window, ULONG stream);
ULONG OsdAreaIndex(ULONG channel, OsdLayout layout);
OsdChipAddress OsdBlockAddress(ULONG area, ULONG row, ULONG column, OsdLayout layout, ULONG stream);

struct OsdLineLayout {
  OsdChipAddress descriptor;
  ULONG words[3];      // all 0 when the line has no room: the window disappears
  ULONG blockCount;    // block rows x columns
  OsdChipAddress block[kOsdLineBlocks];
  const UCHAR* blocks;  // blockCount x 32 bytes in block order
};

// Renders the first length bytes of text into columns 16-byte-wide bands
// (band b at b x 16 x columns); characters that would run past a band's end
// are left out.
void RenderGlyphs(const UCHAR* text, LONG length, OsdFontSize size, LONG columns, UCHAR* bands);

// Lays out the line (u16 x, u16 y, the text up to its 0) of channel's window
// 0: renders it into bands and blocks (kOsdWorkBytes each, zeroed by the
// caller) and fills result.
void LayoutDateLine(const UCHAR* line, ULONG channel, UCHAR* bands, UCHAR* blocks, OsdLineLayout* result,
                    OsdFontSize size, OsdLayout layout, ULONG stream);

}  // namespace capdrv
