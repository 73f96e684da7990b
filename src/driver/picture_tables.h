// The picture-size table (by video standard and resolution code) and the
// maximum frame rate of each video standard. Every lookup stays inside its
// table: a standard other than 1 (525 lines) is read as 625 lines, and a
// resolution code above 15 as 15.
#pragma once

#include "driver/config_records.h"

namespace capdrv {

struct PictureSize {
  ULONG width;
  ULONG height;
};

constexpr ULONG kResolutionCodes = 16;

PictureSize PictureSizeFor(ULONG standard, ULONG resolutionCode);
// 25 for standards 0, 2, 3 (and any other value), 30 for standard 1.
ULONG MaxFrameRate(ULONG standard);
// Lines of a full picture: 480 for standard 1, otherwise 576.
ULONG FullPictureLines(ULONG standard);

}  // namespace capdrv
