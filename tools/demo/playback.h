// The demo's recording played back through the player exports (step 6).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/h264_fixture.h"

namespace demo {

// Plays the stream file at path (recorded from the fixture's frames, 40 ms
// apart) in a window: normal play, double speed, steps, a seek, to the end;
// BMP and JPEG snapshots go into folder and are read back by ffmpeg.
bool PlayRecordingBack(const std::string& path, const zorv::test::H264Fixture& fixture, const std::string& folder);

// The JPEG snapshot the playback took (empty before one) and the decoded
// picture it was taken of, as blue, green, red rows; the still-picture step
// shows it.
struct PlaybackSnapshot {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bgr;
  std::vector<uint8_t> jpeg;
};
const PlaybackSnapshot& LastPlaybackSnapshot();

}  // namespace demo
