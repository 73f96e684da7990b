// The main road of the system, run end to end on built-in and committed data:
// each step prints what it did and found; the exit status is 1 when any failed.
#include <cstdio>

#include "demo_steps.h"

namespace {

struct Step {
  const char* title;
  bool (*run)();
};

constexpr Step kSteps[] = {
    {"MV frames: a rule frame and an event frame, built and picked back", demo::RunMvFrames},
    {"Video: the committed 704x576 stream through the media codec library", demo::RunVideoFixture},
    {"Audio: one second of a tone through each codec and back", demo::RunAudioCodecs},
    {"Driver: one card on the card model, brought up, opened, closed, removed",
     demo::RunDriverOnCardModel},
    {"Card encoder: driver headers + model slice data at 352x288, decoded back",
     demo::RunCardEncoder},
    {"Capture road: 4 channels' main and sub streams through the driver, read with WAIT_STREAM, decoded",
     demo::RunCaptureRoad},
    {"Recording: the 704x576 frames, G.711 audio, a rule and events into a stream file, read back, played",
     demo::RunRecording},
    {"Recorder disk: a disk of the 704x576 frames and G.711 audio, searched, a recording read back",
     demo::RunRecorderDisk},
    {"Talk channel and still picture: G.711 frames played, the playback's JPEG snapshot shown in a window",
     demo::RunStillAndTalk},
};

}  // namespace

int main() {
  int failed = 0;
  int number = 0;
  for (const Step& step : kSteps) {
    std::printf("%d. %s\n", ++number, step.title);
    const bool ok = step.run();
    std::printf("  -> %s\n\n", ok ? "ok" : "FAILED");
    if (!ok) ++failed;
  }
  std::printf("%d of %d steps passed\n", number - failed, number);
  return failed == 0 ? 0 : 1;
}
