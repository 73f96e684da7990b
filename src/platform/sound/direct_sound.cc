/*
 * Front end of the DirectSound-style API over the sound backend's output device. DirectSoundCreate
 * opens the device. SetCooperativeLevel records the window and a level, and CreateSoundBuffer
 * refuses to work until a level is set. CreateSoundBuffer then checks the description, builds an
 * OutputBuffer, opens a device stream for it and registers it. Every buffer method that touches
 * state takes the buffer's mutex and calls Sync first, so cursors and the lost flag are current
 * before it acts. A lost buffer refuses Lock and Play until Restore succeeds. Fails(Fault::...)
 * lets testing force individual calls to fail.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/sound/dsound.h"
#include "platform/sound/sound_backend.h"
#include "platform/sound/testing_state.h"

namespace plat {

using sound::Fails;
using sound::Fault;
using sound::OutputBuffer;

struct DirectSound::Impl {
  std::unique_ptr<sound::OutputDevice> device;
  std::mutex mutex;
  HWND window = nullptr;  // guarded by the mutex
  // Zero until SetCooperativeLevel succeeds. It is read and written under the mutex, and
  // CreateSoundBuffer returns DSERR_PRIOLEVELNEEDED while it is zero.
  uint32_t level = 0;
};

struct DirectSoundBuffer::Impl {
  // The same object that CreateSoundBuffer passes to RegisterOutputBuffer, held through a shared
  // pointer.
  std::shared_ptr<OutputBuffer> buffer;
};

namespace {

// The only flag bits a description may carry; CheckDescription rejects any other bit.
constexpr uint32_t kBufferCaps = DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;

bool IsZero(const GUID& g) { return g == GUID{}; }

HRESULT CheckDescription(const DSBUFFERDESC* d) {
  if (d == nullptr || d->dwSize != sizeof(DSBUFFERDESC) || d->dwReserved != 0) return DSERR_INVALIDPARAM;
  if ((d->dwFlags & ~kBufferCaps) != 0 || !IsZero(d->guid3DAlgorithm)) return DSERR_INVALIDPARAM;
  if (d->lpwfxFormat == nullptr || !IsSelfConsistentPcm(*d->lpwfxFormat)) return DSERR_INVALIDPARAM;
  // The size must be a whole number of frames: with nBlockAlign 4, a size of 1002 fails and 1000
  // passes, provided it is within the DSBSIZE limits.
  if (d->dwBufferBytes < DSBSIZE_MIN || d->dwBufferBytes > DSBSIZE_MAX ||
      d->dwBufferBytes % d->lpwfxFormat->nBlockAlign != 0) {
    return DSERR_INVALIDPARAM;
  }
  return DS_OK;
}

// Lock calls this before any check, so a failing Lock leaves the caller's outputs null and zero
// rather than stale.
void ClearLockOutputs(void** part1, uint32_t* bytes1, void** part2, uint32_t* bytes2) {
  if (part1 != nullptr) *part1 = nullptr;
  if (bytes1 != nullptr) *bytes1 = 0;
  if (part2 != nullptr) *part2 = nullptr;
  if (bytes2 != nullptr) *bytes2 = 0;
}

}  // namespace

HRESULT DirectSoundCreate(const GUID* device, std::unique_ptr<DirectSound>* sound, void* outer) {
  if (sound == nullptr) return DSERR_INVALIDPARAM;
  if (outer != nullptr) return DSERR_NOAGGREGATION;
  // Only the default device opens: any explicit device GUID gives DSERR_NODRIVER.
  if (device != nullptr || Fails(Fault::kDirectSoundCreate)) return DSERR_NODRIVER;
  try {
    auto impl = std::make_unique<DirectSound::Impl>();
    impl->device = sound::OpenOutputDevice();
    if (!impl->device) return DSERR_NODRIVER;
    sound->reset(new DirectSound(std::move(impl)));
    return DS_OK;
  } catch (const std::bad_alloc&) {
    return DSERR_OUTOFMEMORY;
  }
}

DirectSound::DirectSound(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DirectSound::~DirectSound() = default;

HRESULT DirectSound::SetCooperativeLevel(HWND window, uint32_t level) {
  if (window == nullptr || level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
  if (Fails(Fault::kCooperativeLevel)) return DSERR_GENERIC;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->window = window;
  impl_->level = level;
  return DS_OK;
}

HRESULT DirectSound::CreateSoundBuffer(const DSBUFFERDESC* description,
                                       std::unique_ptr<DirectSoundBuffer>* buffer, void* outer) {
  if (buffer == nullptr) return DSERR_INVALIDPARAM;
  if (outer != nullptr) return DSERR_NOAGGREGATION;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->level == 0) return DSERR_PRIOLEVELNEEDED;
  }
  // The level check comes first, so a call with no cooperative level reports DSERR_PRIOLEVELNEEDED
  // even when its description is bad.
  if (const HRESULT r = CheckDescription(description); !Succeeded(r)) return r;
  if (Fails(Fault::kCreateSoundBuffer)) return DSERR_GENERIC;
  try {
    auto b = std::make_shared<OutputBuffer>(*description->lpwfxFormat, description->dwBufferBytes,
                                            description->dwFlags);
    // On failure the buffer is neither registered nor wrapped, and the caller's pointer is left
    // untouched.
    if (const HRESULT r = impl_->device->OpenStream(*b); !Succeeded(r)) return r;
    sound::RegisterOutputBuffer(b);
    auto impl = std::make_unique<DirectSoundBuffer::Impl>();
    impl->buffer = std::move(b);
    buffer->reset(new DirectSoundBuffer(std::move(impl)));
    return DS_OK;
  } catch (const std::bad_alloc&) {
    return DSERR_OUTOFMEMORY;
  }
}

DirectSoundBuffer::DirectSoundBuffer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The stream is stopped under the mutex but destroyed after the lock is released. Its close may
// wait for the device callback, which takes the same mutex, so destroying it while holding the
// lock would deadlock.
DirectSoundBuffer::~DirectSoundBuffer() {
  OutputBuffer& b = *impl_->buffer;
  std::unique_ptr<sound::OutputStream> stream;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    b.Sync();
    if (b.playing) {
      b.playing = false;
      b.stream->Stopped(b);
    }
    stream = std::move(b.stream);
  }
  stream.reset();  // closes the device, which may wait for its callback and the mutex
}

HRESULT DirectSoundBuffer::Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1,
                                void** part2, uint32_t* bytes2, uint32_t flags) {
  ClearLockOutputs(part1, bytes1, part2, bytes2);
  OutputBuffer& b = *impl_->buffer;
  // Flags must be zero, and the first part's pointer and size outputs are mandatory.
  if (flags != 0 || part1 == nullptr || bytes1 == nullptr) return DSERR_INVALIDPARAM;
  if (bytes == 0 || bytes > b.size || offset >= b.size) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(b.mutex);
  b.Sync();
  if (b.lost) return DSERR_BUFFERLOST;
  if (Fails(Fault::kLock)) return DSERR_GENERIC;
  OutputBuffer::LockRecord* slot = std::find_if(std::begin(b.locks), std::end(b.locks),
                                                [](const OutputBuffer::LockRecord& l) { return !l.used; });
  // Every lock slot is in use.
  if (slot == std::end(b.locks)) return DSERR_INVALIDCALL;
  // A lock that runs past the end wraps to the start. With size 1000, offset 900 and 300 bytes,
  // part 1 is 100 bytes at offset 900 and part 2 is 200 bytes at offset 0. Without part2 or
  // bytes2, only the 100 bytes are locked.
  const uint32_t first = std::min(bytes, b.size - offset);
  const uint32_t second = part2 != nullptr && bytes2 != nullptr ? bytes - first : 0;
  *slot = {true, offset, first, second};
  *part1 = b.memory.data() + offset;
  *bytes1 = first;
  if (part2 != nullptr) *part2 = second > 0 ? b.memory.data() : nullptr;
  if (bytes2 != nullptr) *bytes2 = second;
  return DS_OK;
}

HRESULT DirectSoundBuffer::Unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2) {
  OutputBuffer& b = *impl_->buffer;
  std::lock_guard<std::mutex> lock(b.mutex);
  b.Sync();
  for (OutputBuffer::LockRecord& l : b.locks) {
    // A lock is found by its first part's address, and the first used slot at that address decides
    // the result. The sizes given back may be smaller than the locked sizes but not larger. A
    // non-empty second part must point at the buffer's start; anything else gives
    // DSERR_INVALIDPARAM.
    if (!l.used || part1 != b.memory.data() + l.offset) continue;
    if (bytes1 > l.bytes1 || bytes2 > l.bytes2 || (bytes2 > 0 && part2 != b.memory.data())) break;
    l.used = false;
    return DS_OK;
  }
  return DSERR_INVALIDPARAM;
}

HRESULT DirectSoundBuffer::GetCurrentPosition(uint32_t* play, uint32_t* write) {
  OutputBuffer& b = *impl_->buffer;
  std::lock_guard<std::mutex> lock(b.mutex);
  b.Sync();
  const uint32_t p = b.stream->ReportedPlayCursor(b);
  if (play != nullptr) *play = p;
  // While playing, the write cursor leads the play cursor, wrapping: with size 1000, play 900 and
  // a lead of 200, write is 100. When stopped, both cursors are equal.
  if (write != nullptr) *write = b.playing ? (p + b.stream->WriteLead()) % b.size : p;
  return DS_OK;
}

HRESULT DirectSoundBuffer::SetCurrentPosition(uint32_t position) {
  OutputBuffer& b = *impl_->buffer;
  if (position >= b.size) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(b.mutex);
  b.Sync();
  // Rounds down to a frame boundary: with nBlockAlign 4, position 1003 becomes 1000. The stream is
  // then told the position changed.
  b.playPos = position - position % b.format.nBlockAlign;
  b.stream->Moved(b);
  return DS_OK;
}

HRESULT DirectSoundBuffer::Play(uint32_t reserved, uint32_t priority, uint32_t flags) {
  // Only looping playback is accepted; a one-shot play is refused.
  if (reserved != 0 || priority != 0 || flags != DSBPLAY_LOOPING) return DSERR_INVALIDPARAM;
  OutputBuffer& b = *impl_->buffer;
  std::lock_guard<std::mutex> lock(b.mutex);
  b.Sync();
  if (b.lost) return DSERR_BUFFERLOST;
  // Playing an already playing buffer does nothing more, so Started runs once per start.
  if (!b.playing) {
    b.playing = true;
    b.stream->Started(b);
  }
  return DS_OK;
}

HRESULT DirectSoundBuffer::Stop() {
  OutputBuffer& b = *impl_->buffer;
  std::lock_guard<std::mutex> lock(b.mutex);
  b.Sync();
  if (b.playing) {
    b.playing = false;
    b.stream->Stopped(b);
  }
  return DS_OK;
}

HRESULT DirectSoundBuffer::Restore() {
  OutputBuffer& b = *impl_->buffer;
  std::lock_guard<std::mutex> lock(b.mutex);
  b.Sync();
  // A buffer that is not lost needs no restore, and this succeeds even with locks held.
  if (!b.lost) return DS_OK;
  // Locked memory is its locker's; restore once it is given back.
  for (const OutputBuffer::LockRecord& l : b.locks) {
    if (l.used) return DSERR_INVALIDCALL;
  }
  b.lost = false;
  // The restored contents are silence, not the data written before the loss.
  std::fill(b.memory.begin(), b.memory.end(), b.silence);
  return DS_OK;
}

HRESULT DirectSoundBuffer::SetVolume(int32_t volume) {
  OutputBuffer& b = *impl_->buffer;
  // Volume control exists only when the description asked for DSBCAPS_CTRLVOLUME.
  if ((b.flags & DSBCAPS_CTRLVOLUME) == 0) return DSERR_CONTROLUNAVAIL;
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  if (Fails(Fault::kSetVolume)) return DSERR_GENERIC;
  std::lock_guard<std::mutex> lock(b.mutex);
  b.Sync();
  b.volume = volume;
  return DS_OK;
}

HRESULT DirectSoundBuffer::GetVolume(int32_t* volume) {
  OutputBuffer& b = *impl_->buffer;
  if (volume == nullptr) return DSERR_INVALIDPARAM;
  if ((b.flags & DSBCAPS_CTRLVOLUME) == 0) return DSERR_CONTROLUNAVAIL;
  if (Fails(Fault::kGetVolume)) return DSERR_GENERIC;
  std::lock_guard<std::mutex> lock(b.mutex);
  b.Sync();
  *volume = b.volume;
  return DS_OK;
}

}  // namespace plat
