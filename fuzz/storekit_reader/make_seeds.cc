// Writes the seed files of the stream file fuzz target: closed and unclosed
// recordings in the layouts that writers produce, short ones and ones longer
// than the rebuild's scan window.
#include <string>

#include "storekit_reader/support/stream_file_maker.h"
#include "storekit_reader/support/stream_script.h"

using namespace zorv::test;

namespace {

void WriteSeeds(const std::string& dir, const std::string& prefix, const ScriptOptions& o) {
  const auto script = MakeScript(o);
  for (BlockRule rule : {BlockRule::kSplitAtRecord, BlockRule::kWholeFrames}) {
    StreamFileMaker maker(rule);
    for (const ScriptFrame& f : script) maker.AddFrame(f.bytes);
    const std::string tag = prefix + (rule == BlockRule::kSplitAtRecord ? "split" : "whole");
    WriteFileBytes(dir + "/unclosed_" + tag + ".264", maker.Unclosed());
    Bytes closed = maker.Finish();
    WriteFileBytes(dir + "/closed_" + tag + ".264", closed);
    closed.resize(closed.size() - 88 + 36);
    WriteFileBytes(dir + "/short_tail_" + tag + ".264", closed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  ScriptOptions o;
  o.seconds = 3;
  o.keyPayload = 80;
  o.picturePayload = 20;
  o.audioPayload = 12;
  o.gop = 10;
  o.eventEveryFrames = 12;
  o.ruleFrame = false;
  o.leadAudioMs = 20;
  WriteSeeds(dir, "", o);
  // Longer than one window of the rebuild's backward scan (10 KB), so that the
  // scan crosses window edges.
  o.seconds = 7;
  o.keyPayload = 200;
  o.picturePayload = 40;
  WriteSeeds(dir, "long_", o);
  return 0;
}
