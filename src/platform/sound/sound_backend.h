// Internal: the sound back ends. Each is one entry in a list; DirectSoundCreate
// and DirectSoundCaptureCreate take the one ZORV_SOUND names, or else the
// first in the list whose device opens.
#pragma once

#include <memory>

#include "platform/sound/capture_buffer.h"
#include "platform/sound/output_buffer.h"
#include "platform/sound/sound_result.h"

namespace plat::sound {

// The output device behind one DirectSound object.
class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  // The device side of a new buffer; sets buffer.stream, or fails (a format
  // the device cannot play gives DSERR_BADFORMAT).
  virtual HRESULT OpenStream(OutputBuffer& buffer) = 0;
};

// The capture device behind one DirectSoundCapture object.
class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  virtual HRESULT OpenStream(CaptureBuffer& buffer) = 0;
};

struct SoundBackend {
  const char* name;
  // Null when the back end has no device here.
  std::unique_ptr<OutputDevice> (*openOutput)();
  std::unique_ptr<CaptureDevice> (*openCapture)();
};

std::unique_ptr<OutputDevice> OpenNullOutput();
std::unique_ptr<CaptureDevice> OpenNullCapture();
#if ZORV_HAVE_SDL2
std::unique_ptr<OutputDevice> OpenSdlOutput();
std::unique_ptr<CaptureDevice> OpenSdlCapture();
#endif

// The device of ZORV_SOUND's back end (null when it does not open or the name
// is unknown), or without it the first that opens.
std::unique_ptr<OutputDevice> OpenOutputDevice();
std::unique_ptr<CaptureDevice> OpenCaptureDevice();

}  // namespace plat::sound
