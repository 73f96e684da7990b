// What the live paths keep per card: the channel masks that say where audio
// and previews go and which records wait for WAIT_LIVE, each channel's audio
// and preview record, and the current addresses of its two preview buffers.
//
// The masks that route audio (live-audio, in-stream) change under the
// configuration lock; the records, the ready masks and the current buffer
// addresses change under the configuration lock too, which WAIT_LIVE's copy
// takes as well, so that no copy mixes two completions. The preview-enabled
// mask is read without the lock (atomically).
#pragma once

#include <cstddef>

#include "driver/control/waiting_data.h"
#include "platform/kernel/kernel.h"

namespace capdrv {

using kernel::LONG;
using kernel::UCHAR;
using kernel::ULONG;

#pragma pack(push, 1)
// One live record, audio or preview; halves of a word are u16, the low first.
struct ZORV_LIVE_RECORD {
  ULONG Kind;          // low half: 1 audio, 0 preview
  ULONG Source;        // low half: 3 audio, 4 preview; high half (audio): the sample rate
  ULONG Size;          // preview: width (low half), height (high half)
  ULONG Count;         // records of this kind made so far
  ULONG Milliseconds;  // of the event (audio) or tick (preview)
  ULONG ChipTime;      // low 16 bits of register 0x1806C
  ULONG Length;        // audio: 512
  ULONG UserAddress;   // of the finished slot or preview buffer
  ULONG Channel;
  ULONG Signal;  // preview: indirect 0xEE0 after the channel went to 0xE08
};
#pragma pack(pop)
static_assert(sizeof(ZORV_LIVE_RECORD) == 40);
static_assert(offsetof(ZORV_LIVE_RECORD, UserAddress) == 7 * 4);
static_assert(offsetof(ZORV_LIVE_RECORD, Signal) == 9 * 4);
constexpr int kLiveRecordWords = 10;

constexpr ULONG kLiveKindAudio = 1;
constexpr ULONG kLiveKindPreview = 0;
constexpr ULONG kLiveSourceAudio = 3;
constexpr ULONG kLiveSourcePreview = 4;

// The live path's copy of a channel's two preview buffers, reloaded by START
// and by the preview programming.
struct PreviewBuffers {
  UCHAR* kernel[2];
  void* user[2];
  ULONG physical[2];
};

// The masks (LiveMasks: which of them change how, there), then each
// channel's records and current preview buffers.
struct LivePaths : LiveMasks {
  ZORV_LIVE_RECORD Audio[kLiveChannels];
  ZORV_LIVE_RECORD Preview[kLiveChannels];
  PreviewBuffers Current[kLiveChannels];
  // The video standard a channel's preview size was last looked up with.
  ULONG LastStandard[kLiveChannels];
};

}  // namespace capdrv
