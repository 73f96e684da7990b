// The demo's recording played back through the player exports (step 6).
#pragma once

#include <string>

#include "support/h264_fixture.h"

namespace demo {

// Plays the stream file at path (recorded from the fixture's frames, 40 ms
// apart) in a window: normal play, double speed, steps, a seek, to the end;
// BMP and JPEG snapshots go into folder and are read back by ffmpeg.
bool PlayRecordingBack(const std::string& path, const zorv::test::H264Fixture& fixture, const std::string& folder);

}  // namespace demo
