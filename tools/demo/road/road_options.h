// What the demo's roads run: where the recordings go, how many channels, for
// how long, on which clock.
#pragma once

#include <string>

namespace road {

struct RoadOptions {
  std::string out;        // the folder of the recordings; empty: a temporary one, removed at the end
  int channels = 16;      // 1-16, each with a main and a sub stream
  int seconds = 10;       // of stream time
  bool realTime = false;  // the real clock; else the virtual clock, which runs as fast as the machine can
};

// Parses the demo's command line. False with `error` set on a bad option;
// `help` is set for --help (or -h).
bool ParseOptions(int argc, const char* const* argv, RoadOptions* options, bool* help, std::string* error);

// The text --help prints.
const char* OptionsHelp();

}  // namespace road
