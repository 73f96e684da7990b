// Small frames of each kind for the writer's tests.
#pragma once

#include <cstdint>

#include "fixtures/stream/golden_stream.h"

namespace zorv::test {

// Records 0xA0, 0xA1 and 0xB1 with 8, 4 and 40 pattern bytes; seed changes only the 0xB1 body.
inline Bytes KeyFrame(uint32_t ts, uint16_t kind = ZORV_KIND_VIDEO_KEY, uint8_t seed = 0) {
  return MakeFrame(kind, ts,
                   {{0xA0, golden::Pattern(8, 0x67)}, {0xA1, golden::Pattern(4, 0x68)},
                    {0xB1, golden::Pattern(40, seed)}});
}

inline Bytes NonKeyFrame(uint32_t ts, uint16_t kind = ZORV_KIND_VIDEO_NONKEY, uint8_t seed = 0) {
  return MakeFrame(kind, ts, {{0xB5, golden::Pattern(20, seed)}});
}

inline Bytes AudioFrame(uint32_t ts) {
  // The unit carries its own leading 0 0 1 0x1A 0xC1 bytes before 15 pattern bytes.
  Bytes unit{0, 0, 1, 0x1A, 0xC1};
  const Bytes coded = golden::Pattern(15, 0x80);
  unit.insert(unit.end(), coded.begin(), coded.end());
  return MakeFrame(ZORV_KIND_AUDIO, ts, {{0xC1, unit}}, ZORV_CODEC_G711A);
}

inline Bytes EventFrame(uint32_t ts, uint8_t type = 0x61, uint32_t mask = 1) {
  return golden::MvFrame(ts, type, golden::EventData(mask));
}

inline Bytes RuleFrame(uint32_t ts, uint8_t type, uint32_t window) {
  Bytes block = golden::RuleBlock();
  // Replaces the 32-bit word at byte 4 of the rule block with window.
  StoreLE32(block.data() + 4, window);
  return golden::MvFrame(ts, type, block);
}

}  // namespace zorv::test
