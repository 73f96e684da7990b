// Internal: what an installed SoundTesting asks of the layer. Cheap to ask
// when none is installed; never called with a buffer's mutex held except
// Fails.
#pragma once

#include <memory>

#include "platform/sound/capture_buffer.h"
#include "platform/sound/output_buffer.h"
#include "platform/sound/sound_testing.h"

namespace plat::sound {

enum class Fault : uint32_t {
  kDirectSoundCreate,
  kCooperativeLevel,
  kCreateSoundBuffer,
  kLock,
  kSetVolume,
  kGetVolume,
  kNoCaptureDevice,
};

bool Fails(Fault fault);
bool RefusesCaptureFormat(const WAVEFORMATEX& format);
// The null device's options for a new buffer, and whether it keeps a log.
NullSoundOptions NullOptions();
bool KeepsPlayedLogs();
// A new output buffer, for LoseBuffers and, with a log, for Log.
void RegisterOutputBuffer(const std::shared_ptr<OutputBuffer>& buffer);
// A new capture buffer, for Captured when it carries a test signal.
void RegisterCaptureBuffer(const std::shared_ptr<CaptureBuffer>& buffer);

}  // namespace plat::sound
