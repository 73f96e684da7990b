// Internal: one output buffer as its API object and its device share it: the
// memory, the cursor, the locked regions and the device side (a stream of the
// chosen back end).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sound/sound_testing.h"
#include "platform/sound/wave_format.h"

namespace plat::sound {

struct OutputBuffer;

// The device side of one output buffer. Called with the buffer's mutex held,
// except the destructor, which must be called without it.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Brings the play cursor up to the platform clock (a device that moves it
  // itself does nothing).
  virtual void Sync(OutputBuffer&) {}
  // Play of a stopped buffer, Stop of a playing one (also when it is lost), and
  // SetCurrentPosition.
  virtual void Started(OutputBuffer&) {}
  virtual void Stopped(OutputBuffer&) {}
  virtual void Moved(OutputBuffer&) {}
  // The play cursor as the device reports it.
  virtual uint32_t ReportedPlayCursor(const OutputBuffer& buffer) const;
  // How far ahead of the play cursor the device has taken its data.
  virtual uint32_t WriteLead() const = 0;
};

struct OutputBuffer {
  static constexpr int kMaxLocks = 4;

  OutputBuffer(const WAVEFORMATEX& format, uint32_t size, uint32_t flags);

  const WAVEFORMATEX format;
  const uint32_t size;
  const uint32_t flags;
  const uint8_t silence;  // the byte value of silence in this format

  std::mutex mutex;
  // Guarded by the mutex, except memory inside a locked region, which belongs
  // to the locker until Unlock.
  std::vector<uint8_t> memory;
  bool playing = false;
  bool lost = false;
  uint32_t playPos = 0;  // block-aligned
  int32_t volume = 0;
  struct LockRecord {
    bool used = false;
    uint32_t offset = 0;  // of the first part; a second part starts at 0
    uint32_t bytes1 = 0;
    uint32_t bytes2 = 0;
  };
  LockRecord locks[kMaxLocks];
  std::unique_ptr<OutputStream> stream;  // null once the buffer is released
  std::unique_ptr<PlayedLog> log;        // the null device's, while a SoundTesting lives

  void Sync() {
    if (stream) stream->Sync(*this);
  }
  // Copies n bytes (at most the size) from the play cursor on into out,
  // silence where memory is locked, and moves the cursor past them.
  void PlayInto(uint8_t* out, uint32_t n);
  // Moves the cursor on by n bytes (any number) without reading them.
  void Skip(uint64_t n) { playPos = static_cast<uint32_t>((playPos + n) % size); }
};

}  // namespace plat::sound
