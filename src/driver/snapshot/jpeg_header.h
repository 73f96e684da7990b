// The JFIF header the driver writes in front of the chip's compressed data:
// baseline, three components (Y sampled 2 x 2, Cb and Cr 1 x 1), the
// quality-75 tables scaled by the channel's quality scale (the same tables
// the chip quantises with) and the standard Huffman tables, no restart
// markers. The chip delivers the scan data and the EOI marker.
#pragma once

#include "platform/kernel/ntdef.h"

namespace capdrv {

using kernel::UCHAR;
using kernel::ULONG;
using kernel::ULONGLONG;

constexpr ULONG kJpegHeaderBytes = 623;
constexpr int kQuantisers = 64;

// Quantiser i (zigzag order) of the luminance (chroma false) or chrominance
// table for quality scale q in sixteenths: (T[i] x q + 8) / 16, held to
// 1-255 so that every scale has a baseline form.
UCHAR JpegQuantiser(bool chroma, int i, ULONG q);

// A quality scale brought into the range in which every quantiser of both
// tables is 1-255 as computed, so that the chip, which quantises with the
// scale itself, and the header, which holds one byte a quantiser, agree.
ULONG BoundedQualityScale(ULONG q);

// Writes the 623 header bytes to out.
void BuildJpegHeader(UCHAR* out, ULONG width, ULONG height, ULONG q);

}  // namespace capdrv
