// AudioOut: plays PCM through one looping DirectSound buffer of four seconds.
// Incoming PCM is appended behind what was written before; the buffer starts
// once a pre-roll of 2,560 bytes is written, and each time a write wraps round
// the end the play cursor is seated the pre-roll's distance behind where that
// write ends, which brings the latency back to the pre-roll (on a device that
// plays fast or slow, the lap's drift is heard again or skipped there).
//
// Past the last written byte the buffer plays silence: what the cursor has
// played is cleared behind it (but for one pre-roll's worth that a wrap may
// play again). A write that finds the cursor past the written data, or more
// than three seconds of data ahead of it, starts a new pre-roll.
//
// No lock of its own: the owner serialises every call.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/sound/dsound.h"

class AudioOut {
 public:
  static constexpr uint32_t kPreRollBytes = 2560;
  static constexpr uint32_t kBufferSeconds = 4;
  static constexpr uint32_t kBacklogSeconds = 3;

  AudioOut();
  ~AudioOut();
  AudioOut(const AudioOut&) = delete;
  AudioOut& operator=(const AudioOut&) = delete;

  // The window for the next Create.
  bool SetWindow(plat::HWND window);
  // Creates the buffer for the format when it differs from the stored one, or
  // when there is no buffer yet; true at once otherwise.
  bool SetFormat(uint16_t channels, uint16_t bitsPerSample, uint32_t samplesPerSec);
  // (Re)creates DirectSound and the buffer for the stored format, silent and
  // in pre-roll; false (and no buffer) for a null window or any failure.
  bool Create(plat::HWND window);
  // Appends PCM; dropped without a buffer or when longer than the buffer.
  void Write(const uint8_t* pcm, uint32_t length);
  // The append of a playing buffer, with the wrap and the cursor re-seat.
  void WriteWrapped(const uint8_t* pcm, uint32_t length);
  // False when more than three seconds lay written ahead of the play cursor
  // and the buffer was stopped for a new pre-roll.
  bool CheckBacklog();
  // True when the buffer is not playing (any more): it stops it when the
  // cursor has passed the last written byte by less than a second.
  bool CheckUnderrun();
  // Stops and silences a playing buffer; in every case back to pre-roll at 0.
  void Stop();
  // Stops, rewinds and fills the whole buffer with zero bytes.
  void Clear();
  // Restarts a playing buffer that carries the paused mark (nothing sets it).
  void Resume();
  // DirectSound volume (hundredths of a decibel, -10000 to 0): the buffer's,
  // or only remembered while there is none and applied to the next.
  bool SetVolume(int32_t volume);
  bool GetVolume(int32_t* volume);
  // Stop, then releases the buffer and DirectSound.
  void Release();

 private:
  // Lock, copy (or fill with zeros when pcm is null), unlock; false when the
  // lock failed or came back short.
  bool CopyAt(uint32_t offset, const uint8_t* pcm, uint32_t length);
  // Reads the play cursor and follows it in unwrapped bytes (played_).
  void FollowCursor();
  // Clears what the cursor played, but for the last pre-roll's worth.
  void SilencePlayed();
  void BeginPlaying();

  bool playing_ = false;
  bool pausedMark_ = false;
  uint32_t startOffset_ = 0;  // the pre-roll's size; 0 after Stop
  std::unique_ptr<plat::DirectSound> sound_;
  std::unique_ptr<plat::DirectSoundBuffer> buffer_;
  uint32_t bufferSize_ = 0;
  uint32_t writeOffset_ = 0;  // at most the buffer size
  uint16_t channels_ = 0;
  uint16_t bitsPerSample_ = 0;
  uint32_t samplesPerSec_ = 0;
  plat::HWND window_ = nullptr;
  int32_t volume_ = 0;
  uint32_t bytesPerSecond_ = 0;

  // While playing, bytes counted from offset 0 of the lap playing started in,
  // without wrapping: what was written (the cursor's wrap-round happens at
  // multiples of the buffer size), how far the cursor has played, and up to
  // where what it played has been cleared. They are the offsets above unrolled
  // and stay in step with them: BeginPlaying sets written_ to the write offset
  // and played_ to the cursor's 0; every write adds its length to both
  // written_ and the write offset (which alone wraps), so written_ is the write
  // offset modulo the buffer size; played_ moves only by what FollowCursor
  // reads and is set with the cursor where a wrap re-seats it; and a Stop ends
  // them, the next BeginPlaying starting them afresh.
  int64_t written_ = 0;
  int64_t played_ = 0;
  int64_t silentUpTo_ = 0;
  int64_t cursorReadAt_ = 0;  // performance counter at the last cursor read
};
