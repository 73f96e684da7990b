// Frames for the frame cache tests and benchmark: a real header and a body whose
// every byte follows from the frame's sequence number, so a popped frame can be
// checked byte for byte without keeping a copy.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "zorv_frame_walk.h"

namespace zorv::test {

inline uint64_t PatternSeed(uint32_t seq) {
  uint64_t z = (static_cast<uint64_t>(seq) + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  return z ^ (z >> 31);
}

// The body byte block [24, length) of frame seq, written 8 bytes at a time.
inline void FillBody(uint8_t* frame, size_t length, uint32_t seq) {
  uint64_t word = PatternSeed(seq);
  size_t pos = ZORV_FRAME_HEADER_SIZE;
  for (; pos + 8 <= length; pos += 8, word += 0x2545F4914F6CDD1Dull) StoreLE64(frame + pos, word);
  uint8_t tail[8];  // the last word's first bytes, fewer than eight
  StoreLE64(tail, word);
  if (pos < length) std::memcpy(frame + pos, tail, length - pos);
}

// Writes frame seq of length bytes (at least the 24-byte header).
inline void FillCacheFrame(uint8_t* frame, size_t length, uint16_t kind, uint32_t ts,
                           uint32_t seq) {
  StoreFrameHeader(frame, MakeFrameHeader(kind, static_cast<uint32_t>(length - 24), ts));
  FillBody(frame, length, seq);
}

inline std::vector<uint8_t> MakeCacheFrame(size_t length, uint16_t kind, uint32_t ts,
                                           uint32_t seq) {
  std::vector<uint8_t> frame(length);
  FillCacheFrame(frame.data(), length, kind, ts, seq);
  return frame;
}

// True when data holds exactly frame seq as FillCacheFrame wrote it.
inline bool CacheFrameMatches(const uint8_t* data, size_t length, size_t expectLength,
                              uint16_t kind, uint32_t ts, uint32_t seq) {
  if (data == nullptr || length != expectLength || length < ZORV_FRAME_HEADER_SIZE) return false;
  uint8_t header[ZORV_FRAME_HEADER_SIZE];
  StoreFrameHeader(header, MakeFrameHeader(kind, static_cast<uint32_t>(length - 24), ts));
  if (std::memcmp(header, data, sizeof header) != 0) return false;
  uint64_t word = PatternSeed(seq);
  size_t pos = ZORV_FRAME_HEADER_SIZE;
  for (; pos + 8 <= length; pos += 8, word += 0x2545F4914F6CDD1Dull) {
    if (LoadLE64(data + pos) != word) return false;
  }
  for (int shift = 0; pos < length; ++pos, shift += 8) {
    if (data[pos] != static_cast<uint8_t>(word >> shift)) return false;
  }
  return true;
}

}  // namespace zorv::test
