// DirectSound output: DirectSoundCreate, the DirectSound object
// (SetCooperativeLevel, CreateSoundBuffer) and its looping secondary buffers
// (Lock/Unlock, GetCurrentPosition, SetCurrentPosition, Play, Stop, Restore,
// SetVolume, GetVolume). Destroying an object is its Release.
//
// A buffer plays its memory round and round from the play cursor. Memory that
// is locked has not been handed to the device yet: the device plays silence
// for it until Unlock commits it, so it never plays half-written data.
// Every call may come from any thread.
//
// The device behind the objects is chosen by ZORV_SOUND ("sdl2" or "null");
// without it, SDL2 audio when a device opens, else the null device, which
// plays on the platform clock (sound_testing.h).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/display/guid.h"
#include "platform/display/window_handle.h"
#include "platform/plat_export.h"
#include "platform/sound/sound_result.h"
#include "platform/sound/wave_format.h"

namespace plat {

// SetCooperativeLevel.
constexpr uint32_t DSSCL_NORMAL = 1;
constexpr uint32_t DSSCL_WRITEPRIMARY = 4;  // the highest level

// Buffer capabilities that CreateSoundBuffer takes; any other flag is refused.
constexpr uint32_t DSBCAPS_CTRLVOLUME = 0x00000080;
constexpr uint32_t DSBCAPS_GLOBALFOCUS = 0x00008000;  // plays whatever window has the focus
constexpr uint32_t DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;

constexpr uint32_t DSBPLAY_LOOPING = 1;
constexpr int32_t DSBVOLUME_MIN = -10000;  // hundredths of a decibel
constexpr int32_t DSBVOLUME_MAX = 0;
constexpr uint32_t DSBSIZE_MIN = 4;
constexpr uint32_t DSBSIZE_MAX = 0x0FFFFFFF;

struct DSBUFFERDESC {
  uint32_t dwSize;  // sizeof(DSBUFFERDESC)
  uint32_t dwFlags;
  uint32_t dwBufferBytes;  // a whole number of blocks
  uint32_t dwReserved;     // 0
  const WAVEFORMATEX* lpwfxFormat;
  GUID guid3DAlgorithm;  // all zero: no 3D processing
};
// 36 bytes where pointers have 32 bits.
static_assert(sizeof(DSBUFFERDESC) == 32 + sizeof(void*));

class DirectSoundBuffer;

class PLAT_API DirectSound {
 public:
  ~DirectSound();
  DirectSound(const DirectSound&) = delete;
  DirectSound& operator=(const DirectSound&) = delete;

  // Any non-null window of the display layer and a level from DSSCL_NORMAL to
  // DSSCL_WRITEPRIMARY; needed before the first CreateSoundBuffer.
  HRESULT SetCooperativeLevel(HWND window, uint32_t level);
  // A looping buffer of the description's size and PCM format (refused with
  // DSERR_INVALIDPARAM when the format is not self-consistent PCM), silent and
  // stopped, its cursor at 0 and its volume at 0. No outer object.
  HRESULT CreateSoundBuffer(const DSBUFFERDESC* description, std::unique_ptr<DirectSoundBuffer>* buffer,
                            void* outer);

  struct Impl;

 private:
  friend PLAT_API HRESULT DirectSoundCreate(const GUID*, std::unique_ptr<DirectSound>*, void*);
  explicit DirectSound(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The default device only (a null device GUID); no outer object.
PLAT_API HRESULT DirectSoundCreate(const GUID* device, std::unique_ptr<DirectSound>* sound, void* outer);

class PLAT_API DirectSoundBuffer {
 public:
  ~DirectSoundBuffer();
  DirectSoundBuffer(const DirectSoundBuffer&) = delete;
  DirectSoundBuffer& operator=(const DirectSoundBuffer&) = delete;

  // Locks bytes (1 to the buffer size) from offset (below the size): the
  // first part runs from offset to at most the end of the buffer and comes
  // back whole when the region does not cross the end; the rest, from offset
  // 0, is the second part (0 when none, or when part2 is null). Flags 0.
  // A lost buffer gives DSERR_BUFFERLOST.
  HRESULT Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2,
               uint32_t* bytes2, uint32_t flags);
  // Commits a lock: the parts Lock gave, with at most as many bytes each.
  HRESULT Unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2);
  // The play cursor and the write cursor, the first byte that is safe to
  // write: a block-aligned 10 ms (the null device) or one device period (SDL2)
  // ahead of play while playing, at the play cursor while stopped. Either
  // pointer may be null.
  HRESULT GetCurrentPosition(uint32_t* play, uint32_t* write);
  // Moves the play cursor (below the size; rounded down to a block).
  HRESULT SetCurrentPosition(uint32_t position);
  // Starts playing from the play cursor; DSBPLAY_LOOPING only, reserved and
  // priority 0. Playing again changes nothing.
  HRESULT Play(uint32_t reserved, uint32_t priority, uint32_t flags);
  // Stops; the play cursor stays where it was.
  HRESULT Stop();
  // Makes a lost buffer usable again, silent.
  HRESULT Restore();
  // DSBVOLUME_MIN to DSBVOLUME_MAX, for a buffer made with DSBCAPS_CTRLVOLUME.
  HRESULT SetVolume(int32_t volume);
  HRESULT GetVolume(int32_t* volume);

  struct Impl;

 private:
  friend class DirectSound;
  explicit DirectSoundBuffer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
