// A recording of the capture road played by a player of the player library
// into a window, as an application plays it: a second of normal play, half a
// second at double speed, key frames backwards, steps forwards and back, a
// seek, a BMP and a JPEG snapshot saved beside the recording and read back,
// and on to the reported end. Time stamps are those of the recording's
// frames; every picture shown is checked to be one the recording holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture_recording.h"

namespace road {

struct PlaybackFindings {
  uint32_t durationMs = 0;
  size_t normalShown = 0;  // pictures in a second of normal play
  size_t fastShown = 0;    // in half a second at double speed
  std::vector<uint32_t> backwards;  // shown while playing key frames backwards
  std::vector<uint32_t> steps;      // paused at, then 3 steps forwards and 2 back
  uint32_t seekTarget = 0;          // time stamp 60 % in
  uint32_t seekLanded = 0;          // the first picture shown after the seek
  std::string bmpPath, jpegPath;
  bool bmpExact = false;  // the BMP holds the shown picture's pixels
  double jpegPsnr = 0;    // of the JPEG read back against them
  int32_t lastStatus = 0;
  size_t unknownPictures = 0;  // shown pictures whose time stamp the recording does not have
};

// Plays `s`; false with `error` when a call failed or a check did not hold.
bool PlayBack(const StreamRecording& s, const std::string& folder, PlaybackFindings* found, std::string* error);

// Plays `name` (a stream file, or with a non-zero kind a recording of the
// recorder disk last searched) from start to end in a window of the given
// size; the time stamps of the pictures shown and the last status reported.
struct WholePlay {
  uint32_t durationMs = 0;
  std::vector<uint32_t> shown;
  int32_t lastStatus = 0;
};
bool PlayWhole(const std::string& name, uint8_t kind, int width, int height, WholePlay* played, std::string* error);

}  // namespace road
