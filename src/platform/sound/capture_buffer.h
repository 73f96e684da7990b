// Internal: one capture buffer as its API objects (buffer, notify) and its
// device share it: the capture cursor, the notification positions and the
// device side.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sound/wave_format.h"
#include "platform/win32/sync_objects.h"

namespace plat::sound {

struct CaptureBuffer;

// The device side of one capture buffer. Started and Stopped are called with
// the buffer's mutex held; the destructor without it.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  virtual void Started(CaptureBuffer&) {}
  // Brings the cursor up to the platform clock before the buffer stops (a
  // device that moves it itself does nothing).
  virtual void Sync(CaptureBuffer&) {}
  virtual void Stopped(CaptureBuffer&) {}
};

struct Notification {
  uint32_t offset;
  Event* event;
};

struct CaptureBuffer {
  CaptureBuffer(const WAVEFORMATEX& format, uint32_t size) : format(format), size(size) {}

  const WAVEFORMATEX format;
  const uint32_t size;

  std::mutex mutex;
  // Guarded by the mutex.
  bool capturing = false;
  uint64_t captured = 0;  // bytes since the buffer was made; the cursor is this modulo the size
  std::vector<Notification> notifications;  // in offset order
  std::unique_ptr<CaptureStream> stream;
  uint64_t notificationsSet = 0;  // events set since the buffer was made
  // Under SoundTesting, the null device's test signal where the cursor has
  // passed (CaptureSignalByte); empty otherwise.
  std::vector<uint8_t> signal;

  // Moves the cursor on by n bytes and sets the events of the positions it
  // passed, in the order it passed them. With the mutex held, so that once
  // Stop has returned no event is set any more.
  void Advance(uint64_t n);
  // The captured count at which the cursor next passes a position, or
  // UINT64_MAX without positions.
  uint64_t NextNotificationAt() const;
};

}  // namespace plat::sound
