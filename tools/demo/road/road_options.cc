/*
 * Parses the demo's command line into RoadOptions and holds the help text. Each argument is either
 * a flag or an option that takes the next argument as its value. Counts must be whole decimal
 * numbers within their range. A later occurrence overwrites an earlier one, and options not given
 * keep the values already in options.
 */
#include "road_options.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace road {

namespace {

// from_chars must use the whole text: "12x" stops at the x and fails, as does text with a leading
// plus sign or space. On failure, value is left unchanged.
bool ParseCount(std::string_view text, int lowest, int highest, int* value) {
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lowest || v > highest) return false;
  *value = v;
  return true;
}

}  // namespace

const char* OptionsHelp() {
  return "usage: zorv-demo [--out DIR] [--channels N] [--seconds S] [--real-time] [--help]\n"
         "  --out DIR     write the recordings into DIR and keep them (default: a temporary\n"
         "                folder, removed at the end)\n"
         "  --channels N  capture and record channels 0 to N-1, main and sub stream each\n"
         "                (1-16, default 16)\n"
         "  --seconds S   seconds of stream time to record (3-3600, default 10;\n"
         "                playback plays two of them and steps on)\n"
         "  --real-time   run on the real clock (default: the virtual clock, so the demo\n"
         "                takes as long as the machine needs, not the stream time)\n"
         "  --help        print this and exit\n";
}

bool ParseOptions(int argc, const char* const* argv, RoadOptions* options, bool* help, std::string* error) {
  *help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    // --help only sets the flag and parsing goes on, so a later bad option still makes the call
    // fail.
    if (arg == "--help" || arg == "-h") {
      *help = true;
    } else if (arg == "--real-time") {
      options->realTime = true;
    } else if (arg == "--out" || arg == "--channels" || arg == "--seconds") {
      if (!hasValue) {
        *error = std::string(arg) + " needs a value";
        return false;
      }
      // The next argument is taken as the value whatever it is, so "--channels --help" fails as a
      // number.
      const std::string_view value = argv[++i];
      if (arg == "--out") {
        if (value.empty()) {
          *error = "--out needs a folder";
          return false;
        }
        options->out = value;
      } else if (arg == "--channels" ? !ParseCount(value, 1, 16, &options->channels)
                                     : !ParseCount(value, 3, 3600, &options->seconds)) {
        *error = std::string(arg) + ": not a number in range: " + std::string(value);
        return false;
      }
    } else {
      *error = "unknown option: " + std::string(arg);
      return false;
    }
  }
  return true;
}

}  // namespace road
