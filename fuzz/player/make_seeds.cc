// Writes the player fuzz target's seeds into the folder given: fixture
// streams with G.711 audio, a rule and motion frames, paced and stepped.
#include <fstream>
#include <string>

#include "player_input.h"
#include "viewkit_player/player_fakes.h"

namespace {

using namespace zorv::test;
using player_fuzz::AppendRecord;
using player_fuzz::Op;

// The stream is a temporary, so the file is flushed and closed as soon as the statement ends.
void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// The first record is a rule frame; then each video frame gets an audio frame, plus a motion frame
// before every fifth. All of them share one timestamp, 40 ms per frame, so frame 10 gets 400. The
// op is applied only after video frames 3, 10, 17 and so on. Each video record moves the clock by
// advanceSteps times 20 ms, and advanceSteps must stay within 0 to 7 to fit the control byte.
std::vector<uint8_t> Stream(const char* fixture, Op op, uint32_t advanceSteps) {
  std::vector<uint8_t> out;
  AppendRecord(out, 1, 1, Op::kNone, 0, RuleFrame(2000));
  const std::vector<Bytes> video = FixtureFrames(LoadH264Fixture(fixture));
  for (size_t i = 0; i < video.size(); ++i) {
    const uint32_t ts = 40 * static_cast<uint32_t>(i);
    if (i % 5 == 0) AppendRecord(out, 1, 1, Op::kNone, 0, MotionFrame(ts));
    AppendRecord(out, 1, 1, Op::kNone, 0, G711Frame(ts, 320));
    AppendRecord(out, 1, 1, i % 7 == 3 ? op : Op::kNone, advanceSteps, video[i]);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Exits with 2 unless exactly one folder is given.
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  Write(dir + "/qcif_paced", Stream("qcif", Op::kNone, 2));
  Write(dir + "/cif_stepped", Stream("cif", Op::kStep, 0));
  Write(dir + "/resize_audio_master", Stream("resize", Op::kSwapMaster, 1));
  Write(dir + "/qcif_cleared", Stream("qcif", Op::kClear, 3));
  return 0;
}
