// The on-screen display engine: each channel's date and time line (window 0)
// drawn at each new second while it is switched on, and the client's bitmap
// windows 1-7 uploaded when they have changed, for the main and the sub
// stream; all in the encode-done deferred call, under the encoder lock.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

// Pool blocks of the line's bands and blocks: drawn, cleared.
constexpr ULONG kTagOsdDrawBands = ALLOC_TAG('T', 'P', '0', '1');
constexpr ULONG kTagOsdDrawBlocks = ALLOC_TAG('T', 'P', '0', '2');
constexpr ULONG kTagOsdClearBands = ALLOC_TAG('T', 'P', '0', '3');
constexpr ULONG kTagOsdClearBlocks = ALLOC_TAG('T', 'P', '0', '4');

// The window descriptors' table: register kRegOsdTable holds its chip
// address in 4 KiB units, written before each stream's display is updated.
constexpr ULONG kRegOsdTable = 0x220;
constexpr ULONG kOsdDescriptorTable = 0x47F;
constexpr ULONG kRegOsdShown = 0x228;
constexpr int kOsdBusyPolls = 30;  // the bitmap windows' busy wait

// Open: every switch off, nothing marked, each channel's line back to x 0,
// y 0 and the template year, month, day, weekday, hour, minute, second.
void ResetOsdOpenState(DEVICE_EXTENSION* ext);
// Bring-up and the encoder reset: every window descriptor in chip memory cleared.
void InitOsdDescriptors(DEVICE_EXTENSION* ext);
// After an encode of channel, for its main (kOsdMain) and then its sub
// stream; milliseconds of the driver's time base. The encoder lock held.
void UpdateOsd(DEVICE_EXTENSION* ext, ULONG channel, ULONG stream, ULONG milliseconds);
// The encoder reset: each window the channel's enable words name is uploaded again.
void MarkOsdForRedraw(DEVICE_EXTENSION* ext, ULONG channel);

}  // namespace capdrv
