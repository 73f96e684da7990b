// Writes the seed files of the stream file fuzz target: small closed and
// unclosed recordings in the layouts that writers produce.
#include <string>

#include "storekit_reader/support/stream_file_maker.h"
#include "storekit_reader/support/stream_script.h"

using namespace zorv::test;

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
  const auto script = MakeScript(o);
  for (BlockRule rule : {BlockRule::kSplitAtRecord, BlockRule::kWholeFrames}) {
    StreamFileMaker maker(rule);
    for (const ScriptFrame& f : script) maker.AddFrame(f.bytes);
    const std::string tag = rule == BlockRule::kSplitAtRecord ? "split" : "whole";
    WriteFileBytes(dir + "/unclosed_" + tag + ".264", maker.Unclosed());
    Bytes closed = maker.Finish();
    WriteFileBytes(dir + "/closed_" + tag + ".264", closed);
    closed.resize(closed.size() - 88 + 36);
    WriteFileBytes(dir + "/short_tail_" + tag + ".264", closed);
  }
  return 0;
}
