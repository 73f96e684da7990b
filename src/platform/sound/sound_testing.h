// Test controls of the sound layer. While a SoundTesting object is alive:
// chosen calls fail, buffers can be lost, the null device can be set to play
// fast or slow and to report its cursor coarsely or late, and every output
// buffer of the null device keeps a played log: each byte its play cursor
// passes, with the time it reached it and the volume it played at, and a mark
// for each Play, Stop and SetCurrentPosition. The log is brought up to the
// platform clock before every call on the buffer and whenever it is read, so
// on a virtual clock it is exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/plat_export.h"
#include "platform/sound/wave_format.h"

namespace plat {

struct SoundFaults {
  bool directSoundCreate = false;  // DirectSoundCreate fails
  bool cooperativeLevel = false;   // SetCooperativeLevel fails
  bool createSoundBuffer = false;  // CreateSoundBuffer fails
  bool lock = false;               // Lock fails (DSERR_GENERIC)
  bool setVolume = false;
  bool getVolume = false;
  bool noCaptureDevice = false;    // DirectSoundCaptureCreate finds no device
  // CreateCaptureBuffer refuses the formats for which this says true.
  std::function<bool(const WAVEFORMATEX&)> refuseCaptureFormat;
};

// How the null device plays, for buffers made after the options are set.
struct NullSoundOptions {
  // The device's real rate against its nominal one, in millionths (+5000:
  // 0.5 % fast). Cursors of output and capture buffers both follow it.
  int32_t rateOffsetPpm = 0;
  // The play cursor an output buffer reports: the bytes played since the last
  // Play or SetCurrentPosition, rounded down to a multiple of the step (0: one
  // block) and less the lag, never before that start.
  uint32_t cursorStepBytes = 0;
  uint32_t cursorLagBytes = 0;
};

// The nanoseconds from a cursor start to where it reaches block n, at a rate
// offset: shared by the null device and PlayedLog::ByteTime.
PLAT_API int64_t NullBlockOffsetNs(uint64_t block, uint32_t samplesPerSec, int32_t rateOffsetPpm);

struct PlayedEntry {
  enum class Kind : uint8_t { kBytes, kPlay, kStop, kSetPosition };
  Kind kind;
  int64_t ns;         // kBytes: when the cursor reached the first byte; marks: the call's time
  uint32_t position;  // kBytes: offset of the first byte; marks: the play cursor after the call
  int32_t volume;     // kBytes: the buffer's volume while they played
  std::vector<uint8_t> bytes;  // kBytes: in the order played; locked memory plays as silence
  // kBytes: the cursor's start (the last Play or SetCurrentPosition) and the
  // first byte's block counted from there, for ByteTime.
  int64_t anchorNs = 0;
  uint64_t firstBlock = 0;
};

struct PlayedLog {
  WAVEFORMATEX format{};
  uint32_t bufferBytes = 0;
  int32_t rateOffsetPpm = 0;
  std::vector<PlayedEntry> entries;

  // When the cursor reached byte i of a kBytes entry.
  int64_t ByteTime(const PlayedEntry& entry, size_t i) const {
    return entry.anchorNs + NullBlockOffsetNs(entry.firstBlock + i / format.nBlockAlign,
                                              format.nSamplesPerSec, rateOffsetPpm);
  }
};

// The null device's capture test signal: a rising 16-bit counter, the n-th
// little-endian 16-bit word captured since the buffer was made holding n + 1
// (modulo 2^16), whatever the format. Byte `at` of that stream:
inline uint8_t CaptureSignalByte(uint64_t at) {
  const uint16_t word = static_cast<uint16_t>(at / 2 + 1);
  return static_cast<uint8_t>(at % 2 == 0 ? word : word >> 8);
}

// What a capture buffer of the null device has captured.
struct CapturedSignal {
  WAVEFORMATEX format{};
  uint32_t bufferBytes = 0;
  uint64_t captured = 0;          // bytes since the buffer was made: the cursor is this modulo the size
  uint64_t notificationsSet = 0;  // notification events set since then
  bool capturing = false;
  std::vector<uint8_t> bytes;     // the buffer's memory: the signal where the cursor passed, else 0
};

class PLAT_API SoundTesting {
 public:
  // One at a time. Undoes every fault and option when it goes.
  SoundTesting();
  ~SoundTesting();
  SoundTesting(const SoundTesting&) = delete;
  SoundTesting& operator=(const SoundTesting&) = delete;

  void SetFaults(const SoundFaults& faults);
  void SetNullOptions(const NullSoundOptions& options);
  // Every output buffer alive now becomes lost: it stops, and Lock and Play
  // give DSERR_BUFFERLOST until Restore.
  void LoseBuffers();

  // Output buffers of the null device made since this object, in order of
  // creation, and the log of one (released or not).
  size_t NullBuffers() const;
  PlayedLog Log(size_t index) const;

  // Capture buffers of the null device made since this object, in order of
  // creation, and what one has captured up to the platform clock.
  size_t NullCaptureBuffers() const;
  CapturedSignal Captured(size_t index) const;
};

}  // namespace plat
