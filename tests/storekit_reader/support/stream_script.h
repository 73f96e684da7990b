// Synthetic recordings for the reader tests: video at a frame rate with a key
// frame (0xA0, 0xA1, 0xB1) every GOP, an audio frame after each video frame,
// and optionally rule and rule-event frames. Payloads look like what the
// recorder stores (H.264 start codes, audio units) with pseudo-random bodies.
#pragma once

#include <cstdint>
#include <vector>

#include "support/frames.h"

namespace zorv::test {

struct ScriptOptions {
  uint32_t seconds = 3;
  uint32_t fps = 25;
  uint32_t gop = 12;
  bool audio = true;
  uint32_t baseTime = 1000000;
  uint16_t keyKind = ZORV_KIND_VIDEO_KEY;  // 0x31 for the second stream
  uint32_t keyPayload = 300;
  uint32_t picturePayload = 60;
  uint32_t audioPayload = 40;
  uint32_t eventEveryFrames = 0;  // a rule-event frame after every n-th video frame
  bool ruleFrame = false;         // a rule frame first
  // An audio frame this long before the first video frame: the file's base time
  // then lies before the video, and a key frame on a whole second crosses the
  // boundary of its block (its key group is split between two blocks).
  uint32_t leadAudioMs = 0;
};

struct ScriptFrame {
  Bytes bytes;
  uint32_t timeStamp;
  bool video;
  bool key;
  bool mv;
};

inline Bytes NoiseBytes(uint32_t seed, size_t n) {
  Bytes out(n);
  uint32_t x = seed * 2654435761u + 12345u;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

inline Bytes WithPrefix(Bytes prefix, const Bytes& body) {
  prefix.insert(prefix.end(), body.begin(), body.end());
  return prefix;
}

inline Bytes MvFrame(uint8_t type, uint32_t timeStamp, const Bytes& data) {
  return MakeFrame(ZORV_KIND_MV, timeStamp, {{type, WithPrefix({0, 0, 0, 1, 0x1B, type}, data)}});
}

inline std::vector<ScriptFrame> MakeScript(const ScriptOptions& o) {
  std::vector<ScriptFrame> out;
  const uint32_t step = 1000 / o.fps;
  if (o.ruleFrame) {
    Bytes rule(2056, 0);
    rule[2] = 1;
    StoreLE32(rule.data() + 4, 5000);  // event window
    out.push_back({MvFrame(0x51, o.baseTime, rule), o.baseTime, false, false, true});
  }
  if (o.leadAudioMs != 0) {
    const uint32_t ats = o.baseTime - o.leadAudioMs;
    out.push_back({MakeFrame(ZORV_KIND_AUDIO, ats,
                             {{0xC0, WithPrefix({0, 0, 1, 0x1A, 0xC0}, NoiseBytes(99, o.audioPayload))}}),
                   ats, false, false, false});
  }
  const uint32_t frames = o.seconds * o.fps;
  for (uint32_t i = 0; i < frames; ++i) {
    const uint32_t ts = o.baseTime + i * step;
    const bool key = i % o.gop == 0;
    Bytes frame;
    if (key) {
      frame = MakeFrame(o.keyKind, ts,
                        {{ZORV_REC_LEAD0, WithPrefix({0, 0, 0, 1, 0x67}, NoiseBytes(i * 7 + 1, 10))},
                         {ZORV_REC_LEAD1, WithPrefix({0, 0, 0, 1, 0x68}, NoiseBytes(i * 7 + 2, 4))},
                         {ZORV_REC_KEY_PICTURE,
                          WithPrefix({0, 0, 0, 1, 0x65}, NoiseBytes(i * 7 + 3, o.keyPayload + i % 17))}});
    } else {
      frame = MakeFrame(static_cast<uint16_t>(o.keyKind + 1), ts,
                        {{ZORV_REC_PICTURE,
                          WithPrefix({0, 0, 0, 1, 0x41}, NoiseBytes(i * 7 + 4, o.picturePayload + i % 13))}});
    }
    out.push_back({frame, ts, true, key, false});
    if (o.audio) {
      const uint32_t ats = ts + step / 2;
      out.push_back({MakeFrame(ZORV_KIND_AUDIO, ats,
                               {{0xC0, WithPrefix({0, 0, 1, 0x1A, 0xC0}, NoiseBytes(i * 7 + 5, o.audioPayload))}}),
                     ats, false, false, false});
    }
    if (o.eventEveryFrames != 0 && i % o.eventEveryFrames == o.eventEveryFrames - 1) {
      Bytes data(8, 0);
      StoreLE32(data.data() + 4, 1u << (i % 8));  // alarm mask
      out.push_back({MvFrame(0x61, ts, data), ts, false, false, true});
    }
  }
  return out;
}

// The frame as the reader hands it back: video of either stream with the
// kinds 0x21-0x23, every header field but kind, lengths and time stamp zero.
inline Bytes ReadBack(const ScriptFrame& f) {
  Bytes b = f.bytes;
  const uint16_t kind = LoadLE16(b.data() + 4);
  if (kind >= ZORV_KIND_VIDEO2_KEY && kind <= ZORV_KIND_VIDEO2_THIRD) {
    StoreLE16(b.data() + 4, static_cast<uint16_t>(kind - 0x10));
  }
  StoreLE32(b.data() + 16, 0);
  StoreLE32(b.data() + 20, 0);
  return b;
}

}  // namespace zorv::test
