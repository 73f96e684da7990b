// The steps of the demo. Each prints a few indented lines of what it did and
// found, and returns true when everything it checked held.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "road_options.h"

namespace demo {

bool RunMvFrames();          // step_mv_frames.cc
bool RunVideoFixture();      // step_video_fixture.cc
bool RunAudioCodecs();       // step_audio_codecs.cc
bool RunDriverOnCardModel(); // step_driver.cc
bool RunCardEncoder();       // step_card_encoder.cc
bool RunCaptureRoad();       // step_capture_road.cc
bool RunRecording();         // step_recording.cc
bool RunRecorderDisk();      // step_recorder_disk.cc
bool RunStillAndTalk();      // step_still_talk.cc
bool RunRoadCapture();       // step_road.cc
bool RunRoadReadBack();      // step_road.cc
bool RunRoadPlayback();      // step_road.cc

// The command line's options, and the folder the roads write into.
const road::RoadOptions& Options();
const std::string& OutputFolder();

// Prints one indented line of a step's findings.
inline void PrintLine(const char* lead, const char* format, std::va_list args) {
  std::fputs(lead, stdout);
  std::vfprintf(stdout, format, args);
  std::fputc('\n', stdout);
}

[[gnu::format(printf, 1, 2)]] inline void Say(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  PrintLine("  ", format, args);
  va_end(args);
}

// Says what went wrong; returns false for the step to return.
[[gnu::format(printf, 1, 2)]] inline bool Fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  PrintLine("  FAILED: ", format, args);
  va_end(args);
  return false;
}

}  // namespace demo
