// The frame start of one stream of a channel, and its parameter sets. Caller
// holds the encoder lock.
#pragma once

#include "driver/scheduler/stream_side.h"

namespace capdrv {

void StartFrame(ULONG channel, const StreamSide& side, DEVICE_EXTENSION* ext);
void WriteParameterSets(ULONG channel, const StreamSide& side, DEVICE_EXTENSION* ext);

}  // namespace capdrv
