// DirectSoundCapture: DirectSoundCaptureCreate, CreateCaptureBuffer, the
// looping capture buffer (Start, Stop) and its notification interface
// (IDirectSoundNotify::SetNotificationPositions). Destroying an object is its
// Release.
//
// While capturing, the capture cursor moves through the buffer at the
// format's byte rate; each notification event is set as the cursor passes its
// offset, once in every pass. Nothing in the system reads captured samples,
// so the buffer offers no lock: it counts what the device delivers.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/display/guid.h"
#include "platform/plat_export.h"
#include "platform/sound/sound_result.h"
#include "platform/sound/wave_format.h"
#include "platform/win32/sync_objects.h"

namespace plat {

constexpr uint32_t DSCBSTART_LOOPING = 1;
constexpr uint32_t DSBNOTIFICATIONS_MAX = 100'000;

struct DSCBUFFERDESC {
  uint32_t dwSize;  // sizeof(DSCBUFFERDESC)
  uint32_t dwFlags;  // 0
  uint32_t dwBufferBytes;  // a whole number of blocks
  uint32_t dwReserved;     // 0
  const WAVEFORMATEX* lpwfxFormat;
  uint32_t dwFXCount;     // 0: no capture effects
  const void* lpDSCFXDesc;  // null
};
// 28 bytes where pointers have 32 bits.
static_assert(sizeof(DSCBUFFERDESC) == (sizeof(void*) == 4 ? 28 : 40));

struct DSBPOSITIONNOTIFY {
  uint32_t dwOffset;     // a byte of the buffer
  Event* hEventNotify;   // set when the cursor passes it; must live until Stop returns
};

class DirectSoundCaptureBuffer;
class DirectSoundNotify;

class PLAT_API DirectSoundCapture {
 public:
  ~DirectSoundCapture();
  DirectSoundCapture(const DirectSoundCapture&) = delete;
  DirectSoundCapture& operator=(const DirectSoundCapture&) = delete;

  // A stopped buffer of the description's size and PCM format; DSERR_BADFORMAT
  // when the device cannot capture in it. No outer object.
  HRESULT CreateCaptureBuffer(const DSCBUFFERDESC* description,
                              std::unique_ptr<DirectSoundCaptureBuffer>* buffer, void* outer);

  struct Impl;

 private:
  friend PLAT_API HRESULT DirectSoundCaptureCreate(const GUID*, std::unique_ptr<DirectSoundCapture>*,
                                                   void*);
  explicit DirectSoundCapture(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The default capture device only (a null device GUID); DSERR_NODRIVER when
// there is none. No outer object.
PLAT_API HRESULT DirectSoundCaptureCreate(const GUID* device,
                                          std::unique_ptr<DirectSoundCapture>* capture, void* outer);

class PLAT_API DirectSoundCaptureBuffer {
 public:
  // Stops capturing first.
  ~DirectSoundCaptureBuffer();
  DirectSoundCaptureBuffer(const DirectSoundCaptureBuffer&) = delete;
  DirectSoundCaptureBuffer& operator=(const DirectSoundCaptureBuffer&) = delete;

  // DSCBSTART_LOOPING only: captures round and round from where the cursor
  // stands. Starting a running buffer changes nothing.
  HRESULT Start(uint32_t flags);
  HRESULT Stop();
  // QueryInterface for the buffer's IDirectSoundNotify.
  HRESULT QueryNotify(std::unique_ptr<DirectSoundNotify>* notify);

  struct Impl;

 private:
  friend class DirectSoundCapture;
  explicit DirectSoundCaptureBuffer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

class PLAT_API DirectSoundNotify {
 public:
  ~DirectSoundNotify();
  DirectSoundNotify(const DirectSoundNotify&) = delete;
  DirectSoundNotify& operator=(const DirectSoundNotify&) = delete;

  // Replaces the buffer's positions (count 0 removes them). Only while the
  // buffer is stopped (else DSERR_INVALIDCALL); every offset below the buffer
  // size and every event non-null (else DSERR_INVALIDPARAM).
  HRESULT SetNotificationPositions(uint32_t count, const DSBPOSITIONNOTIFY* positions);

 private:
  friend class DirectSoundCaptureBuffer;
  explicit DirectSoundNotify(std::shared_ptr<DirectSoundCaptureBuffer::Impl> buffer);
  std::shared_ptr<DirectSoundCaptureBuffer::Impl> buffer_;
};

}  // namespace plat
