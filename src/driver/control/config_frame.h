// What the configuration requests share: the flag bits that select the
// fields a request applies, the clamps, and the end of every request, which
// checks the output length only after the settings have been applied.
#pragma once

#include "driver/control/system_buffer.h"

namespace capdrv {

inline bool FlagSet(ULONG flags, int bit) { return (flags >> bit) & 1; }
inline bool ChannelInRange(ULONG channel) { return channel < static_cast<ULONG>(kChannels); }

inline ULONG AtMost(ULONG value, ULONG most) { return value > most ? most : value; }
inline ULONG AtLeast(ULONG value, ULONG least) { return value < least ? least : value; }

// The settings are applied: with an output length equal to the request's,
// write() puts the return value into the buffer and the request succeeds
// with that many bytes; otherwise it fails, the settings staying applied.
template <class Write>
NTSTATUS ReturnAfterApply(const RequestView& v, ULONG_PTR* information, Write write) {
  if (v.outputLength != v.inputLength) return STATUS_INVALID_PARAMETER;
  write(v.buffer);
  *information = v.outputLength;
  return STATUS_SUCCESS;
}

// A multi request returns port 0's block of the stored layout.
constexpr int kLayoutReturnedWords = kPortBlockWords;

// An audio or delivery mode of 3 applied while no channel has live or
// in-stream audio on first pulses bit 17 of register 0x404C (set, then
// cleared, under the configuration lock): the chip releases the audio slot
// it holds.
void PulseForAudioMode(DEVICE_EXTENSION* ext, ULONG mode);

}  // namespace capdrv
