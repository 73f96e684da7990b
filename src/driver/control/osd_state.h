// The on-screen display's state as the SET_OSD request leaves it for the
// display engine: one OsdState for the main streams and one for the sub
// streams of all channels. Window 0 carries the date and time line, windows
// 1-7 bitmaps the client prepared. Changed and read under the encoder lock.
#pragma once

#include "driver/control/request_records.h"

namespace capdrv {

constexpr int kOsdChannels = 16;
constexpr int kOsdWindows = 8;

struct OsdWindowRecord {
  ULONG Channel;
  ULONG Window;
  ULONG Format;  // how the bitmap is cut for upload
  ULONG DescriptorAddress;
  ULONG DescriptorPage;
  ULONG Descriptor[3];
  ZORV_OSD_CHUNK_TARGET Targets[kOsdChunkTargets];
  UCHAR Data[kOsdDataBytes];  // window 0: u16 x, u16 y, the template ending with 0
  ULONG DataLength;
};

struct OsdState {
  // Bit w (1-7): window w is to be uploaded again; bit 0: window 0 is to be
  // cleared while the line is off.
  ULONG ChangeMask[kOsdChannels];
  UCHAR Switch[kOsdChannels];  // the date and time line is drawn while non-zero
  ULONG Enable[kOsdChannels][kOsdWindows];
  OsdWindowRecord Window[kOsdChannels][kOsdWindows];
};

constexpr ULONG kOsdMain = 0;
constexpr ULONG kOsdSub = 1;

}  // namespace capdrv
