// Writes the seed inputs of the stream file fuzz target: lists of two
// recordings (a u32 length, the first file, the second file) in the layouts
// that writers produce, closed and unclosed, with rules and events; some with
// a first file longer than the rebuild's scan window.
#include <string>

#include "storekit_reader/support/stream_file_maker.h"
#include "storekit_reader/support/stream_script.h"

using namespace zorv::test;

namespace {

Bytes Pair(const Bytes& first, const Bytes& second) {
  Bytes out(4);
  zorv::StoreLE32(out.data(), static_cast<uint32_t>(first.size()));
  out.insert(out.end(), first.begin(), first.end());
  out.insert(out.end(), second.begin(), second.end());
  return out;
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
  o.ruleFrame = true;
  o.leadAudioMs = 20;
  const auto script = MakeScript(o);
  o.baseTime += 100000;
  o.seconds = 2;
  o.leadAudioMs = 0;
  StreamFileMaker next;
  for (const ScriptFrame& f : MakeScript(o)) next.AddFrame(f.bytes);
  const Bytes second = next.Finish();
  for (BlockRule rule : {BlockRule::kSplitAtRecord, BlockRule::kWholeFrames}) {
    StreamFileMaker maker(rule);
    for (const ScriptFrame& f : script) maker.AddFrame(f.bytes);
    const std::string tag = rule == BlockRule::kSplitAtRecord ? "split" : "whole";
    WriteFileBytes(dir + "/unclosed_" + tag + ".list", Pair(maker.Unclosed(), second));
    Bytes closed = maker.Finish();
    WriteFileBytes(dir + "/closed_" + tag + ".list", Pair(closed, second));
    WriteFileBytes(dir + "/closed_twice_" + tag + ".list", Pair(closed, closed));
    closed.resize(closed.size() - 88 + 36);
    WriteFileBytes(dir + "/short_tail_" + tag + ".list", Pair(second, closed));
  }
  // First files longer than one window of the rebuild's backward scan (10 KB),
  // so that the scan crosses window edges.
  ScriptOptions longer = o;
  longer.baseTime -= 100000;
  longer.seconds = 7;
  longer.keyPayload = 200;
  longer.picturePayload = 40;
  longer.leadAudioMs = 20;
  StreamFileMaker maker;
  for (const ScriptFrame& f : MakeScript(longer)) maker.AddFrame(f.bytes);
  WriteFileBytes(dir + "/unclosed_long.list", Pair(maker.Unclosed(), second));
  Bytes closed = maker.Finish();
  WriteFileBytes(dir + "/closed_long.list", Pair(closed, second));
  closed.resize(closed.size() - 88 + 36);
  WriteFileBytes(dir + "/short_tail_long.list", Pair(closed, second));
  return 0;
}
