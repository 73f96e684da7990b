// The main road of the system, run end to end on built-in and committed data:
// each step prints what it did and found; the exit status is 1 when any failed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "demo_steps.h"

namespace demo {

namespace {

// Function-local statics let main fill the options once through ParseOptions while every step
// reads them through the const Options(); the folder is shared the same way through MutableFolder
// and OutputFolder.
road::RoadOptions& MutableOptions() {
  static road::RoadOptions options;
  return options;
}
std::string& MutableFolder() {
  static std::string folder;
  return folder;
}

// A step's title is printed before it runs, and run returns true only when everything the step
// checked held.
struct Step {
  const char* title;
  bool (*run)();
};

// The steps run in array order and are numbered from 1 in the output.
constexpr Step kSteps[] = {
    {"MV frames: a rule frame and an event frame, built and picked back", RunMvFrames},
    {"Video: the committed 704x576 stream through the media codec library", RunVideoFixture},
    {"Audio: one second of a tone through each codec and back", RunAudioCodecs},
    {"Driver: one card on the card model, brought up, opened, closed, removed", RunDriverOnCardModel},
    {"Card encoder: driver headers + model slice data at 352x288, decoded back", RunCardEncoder},
    {"Capture road: 4 channels' main and sub streams through the driver, read with WAIT_STREAM, decoded",
     RunCaptureRoad},
    {"Recording: the 704x576 frames, G.711 audio, a rule and events into a stream file, read back, played",
     RunRecording},
    {"Recorder disk: a disk of the 704x576 frames and G.711 audio, searched, a recording read back and played",
     RunRecorderDisk},
    {"Talk channel and still picture: G.711 frames played, the playback's JPEG snapshot shown in a window",
     RunStillAndTalk},
    {"Capture and record: every channel's main and sub stream through WAIT_STREAM into stream files",
     RunRoadCapture},
    {"Read back: every recording through ZORV_Read_*, its pictures decoded against the card's", RunRoadReadBack},
    {"Play back: channel 0's main stream in a window: play, double speed, key frames back, steps, seek, snapshots",
     RunRoadPlayback},
};

// The folder of the recordings: the one given (kept), or a new temporary one.
bool MakeFolder(const road::RoadOptions& options, std::string* folder, bool* temporary) {
  // Errors from create_directories and temp_directory_path land in ec instead of being thrown.
  std::error_code ec;
  *temporary = options.out.empty();
  if (!*temporary) {
    std::filesystem::create_directories(options.out, ec);
    *folder = options.out;
    // An existing folder is accepted: success means no error came and the path is a directory.
    return !ec && std::filesystem::is_directory(options.out);
  }
  // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates that directory,
  // so pattern then holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "zorv-demo-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return false;
  *folder = pattern;
  return true;
}

}  // namespace

const road::RoadOptions& Options() { return MutableOptions(); }
const std::string& OutputFolder() { return MutableFolder(); }

}  // namespace demo

int main(int argc, char** argv) {
  bool help = false;
  std::string error;
  // Bad options exit with 2, the message and the help text; a help request exits with 0 before any
  // folder is made.
  if (!road::ParseOptions(argc, argv, &demo::MutableOptions(), &help, &error)) {
    std::fprintf(stderr, "zorv-demo: %s\n%s", error.c_str(), road::OptionsHelp());
    return 2;
  }
  if (help) {
    std::fputs(road::OptionsHelp(), stdout);
    return 0;
  }
  bool temporary = false;
  // The folder exists before the first step runs, so every step can write into OutputFolder.
  if (!demo::MakeFolder(demo::Options(), &demo::MutableFolder(), &temporary)) {
    std::fprintf(stderr, "zorv-demo: cannot make the folder %s\n", demo::Options().out.c_str());
    return 2;
  }
  int failed = 0;
  int number = 0;
  // Every step runs even after an earlier one fails; stdout is flushed so the title is out before
  // the step runs.
  for (const demo::Step& step : demo::kSteps) {
    std::printf("%d. %s\n", ++number, step.title);
    std::fflush(stdout);
    const bool ok = step.run();
    std::printf("  -> %s\n\n", ok ? "ok" : "FAILED");
    if (!ok) ++failed;
  }
  // A temporary folder is removed along with its recordings, and a failed removal is ignored
  // through ec; a given folder is kept and named.
  std::error_code ec;
  if (temporary) {
    std::filesystem::remove_all(demo::OutputFolder(), ec);
  } else {
    std::printf("the recordings are in %s\n", demo::OutputFolder().c_str());
  }
  std::printf("%d of %d steps passed\n", number - failed, number);
  // With 12 steps and one failure this prints "11 of 12 steps passed" and returns 1.
  return failed == 0 ? 0 : 1;
}
