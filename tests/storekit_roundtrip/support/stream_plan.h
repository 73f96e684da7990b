// Streams for the round trips through the writer: the real H.264 fixture
// frames, stamped again at 40 ms steps and looped as long as asked, with
// synthetic audio (on the pictures' clock or another), rule and event frames,
// frames of the other video family (which the writer drops), jumps of the
// time stamps and a clock that crawls.
#pragma once

#include <string>
#include <vector>

#include "fixtures/stream/golden_stream.h"
#include "storekit_reader/support/stream_script.h"
#include "support/h264_fixture.h"

namespace zorv::test {

struct StreamPlan {
  const char* fixture = "cif";  // nullptr: no video
  uint32_t seconds = 3;
  uint16_t keyKind = ZORV_KIND_VIDEO_KEY;  // 0x31: the second family
  bool audio = false;                      // an audio frame 20 ms after each video step
  bool otherFamily = false;                // a frame of the other family at each video frame
  bool rules = false;                      // rule frames 0x51 first, 0x52 and 0x51 again later
  uint32_t eventEvery = 0;                 // an event frame after every n-th video frame
  uint32_t gapEvery = 0;                   // the time stamps jump 3.3 s after every n-th step
  uint32_t halfSecondMore = 0;             // 1: the stream ends in the middle of a second
  uint32_t baseTime = 500000;
  int32_t audioShift = 0;                  // audio on a clock this far ahead (or behind)
  uint32_t jumpAt = 0, jumpMs = 0;         // the time stamps jump jumpMs before step jumpAt
  uint32_t crawlFrom = 0, crawlSteps = 0;  // steps of 4 ms instead of 40 (a clock that crawls)
};

inline Bytes Restamped(Bytes frame, uint16_t kind, uint32_t ts) {
  StoreLE16(frame.data() + 4, kind);
  StoreLE32(frame.data() + 12, ts);
  return frame;
}

inline Bytes SyntheticAudio(uint32_t ts, uint32_t seed) {
  return MakeFrame(ZORV_KIND_AUDIO, ts, {{0xC1, WithPrefix({0, 0, 1, 0x1A, 0xC1}, NoiseBytes(seed, 40))}},
                   ZORV_CODEC_G711A);
}

inline Bytes SyntheticRule(uint32_t ts, uint8_t type, uint32_t window) {
  Bytes block = golden::RuleBlock();
  StoreLE32(block.data() + 4, window);
  return golden::MvFrame(ts, type, block);
}

inline std::vector<Bytes> MakeStream(const StreamPlan& p) {
  std::vector<Bytes> out;
  std::vector<Bytes> video;
  if (p.fixture != nullptr) video = LoadH264Fixture(p.fixture).frames;
  if (p.rules) out.push_back(SyntheticRule(p.baseTime, 0x51, 3000));
  const uint32_t steps = p.seconds * 25 + p.halfSecondMore * 12 + p.crawlSteps;
  uint32_t ts = p.baseTime;
  for (uint32_t i = 0; i < steps; ++i) {
    if (i != 0) ts += i > p.crawlFrom && i <= p.crawlFrom + p.crawlSteps ? 4 : 40;
    if (p.gapEvery != 0 && i != 0 && i % p.gapEvery == 0) ts += 3300;
    if (p.jumpMs != 0 && i == p.jumpAt) ts += p.jumpMs;
    if (p.rules && i == 25) out.push_back(SyntheticRule(ts, 0x52, 5000));
    if (p.rules && i == 50) out.push_back(SyntheticRule(ts, 0x51, 7000));
    if (!video.empty()) {
      const Bytes& f = video[i % video.size()];
      const bool key = LoadLE16(f.data() + 4) == ZORV_KIND_VIDEO_KEY;
      const uint16_t kind = static_cast<uint16_t>(p.keyKind + (key ? 0 : 1));
      out.push_back(Restamped(f, kind, ts));
      if (p.otherFamily) {
        const uint16_t other = p.keyKind == ZORV_KIND_VIDEO_KEY ? ZORV_KIND_VIDEO2_KEY : ZORV_KIND_VIDEO_KEY;
        out.push_back(Restamped(f, static_cast<uint16_t>(other + (key ? 0 : 1)), ts));
      }
      if (p.eventEvery != 0 && i % p.eventEvery == p.eventEvery - 1) {
        out.push_back(golden::MvFrame(ts, i % 2 ? 0x61 : 0x62, golden::EventData(1u << (i % 8))));
      }
    }
    if (p.audio || video.empty()) out.push_back(SyntheticAudio(ts + 20 + static_cast<uint32_t>(p.audioShift), i));
  }
  return out;
}

}  // namespace zorv::test
