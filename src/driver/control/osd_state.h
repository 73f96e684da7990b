// The on-screen display's state as the SET_OSD request leaves it for the
// display engine: one OsdState for the main streams and one for the sub
// streams of all channels. Window 0 carries the date and time line, windows
// 1-7 bitmaps the client prepared. Changed and read under the encoder lock.
#pragma once

#include <new>

#include "driver/control/request_records.h"

namespace capdrv {

constexpr int kOsdChannels = 16;
constexpr int kOsdWindows = 8;

// Made (MakeOsdStates) in memory the kernel handed over zeroed, every field
// set but the windows' data: that is 16 MB, and setting it would bring in
// every page of it when the card is added. Nothing reads a window's data
// before it is written: an upload reads no further than DataLength, written
// with the data, and window 0's line is set at every open.
struct OsdWindowRecord {
  OsdWindowRecord() {}  // leaves Data as the memory holds it
  ULONG Channel = 0;
  ULONG Window = 0;
  ULONG Format = 0;  // how the bitmap is cut for upload
  ULONG DescriptorAddress = 0;
  ULONG DescriptorPage = 0;
  ULONG Descriptor[3]{};
  ZORV_OSD_CHUNK_TARGET Targets[kOsdChunkTargets]{};
  UCHAR Data[kOsdDataBytes];  // window 0: u16 x, u16 y, the template ending with 0
  ULONG DataLength = 0;
};

struct OsdState {
  // Bit w (1-7): window w is to be uploaded again; bit 0: window 0 is to be
  // cleared while the line is off.
  ULONG ChangeMask[kOsdChannels]{};
  UCHAR Switch[kOsdChannels]{};  // the date and time line is drawn while non-zero
  ULONG Enable[kOsdChannels][kOsdWindows]{};
  OsdWindowRecord Window[kOsdChannels][kOsdWindows];
};

constexpr ULONG kOsdMain = 0;
constexpr ULONG kOsdSub = 1;
constexpr int kOsdStreams = 2;

// The main and the sub streams' states, made at `memory`.
inline OsdState* MakeOsdStates(void* memory) {
  auto* states = static_cast<OsdState*>(memory);
  for (int s = 0; s < kOsdStreams; ++s) new (&states[s]) OsdState;
  return states;
}

}  // namespace capdrv
