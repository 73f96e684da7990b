// Helpers of the talk-channel tests: received audio frames made by the audio
// encoder, what the decoder makes of them, and the played log's samples
// lined up against that.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ZORV_MediaKit.h"
#include "sound/sound_test_support.h"

namespace talk_test {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kFrameSamples = 320;  // 40 ms at 8000 Hz
constexpr int64_t kFrameMs = 40;

struct Received {
  std::vector<Bytes> frames;
  std::vector<int16_t> decoded;  // ZORV_AudioDec_Decode's output for all of them, on one handle
};

// `count` frames of the sample counter from `first` on, in one codec (one
// encoder, so that G.726 continues from frame to frame).
inline Received MakeReceived(uint16_t codec, int count, int64_t first = 0) {
  Received out;
  void* encoder = nullptr;
  void* decoder = nullptr;
  EXPECT_EQ(ZORV_AudioEnc_Init(&encoder), 0);
  EXPECT_EQ(ZORV_AudioDec_Init(&decoder), 0);
  for (int k = 0; k < count; ++k) {
    Bytes pcm = sound_test::CounterPcm(first + k * kFrameSamples, kFrameSamples);
    ZORV_AUDIO_FRAME in{8000, 1, 16, codec, static_cast<uint32_t>(pcm.size()), pcm.data()};
    uint8_t* frame = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(ZORV_AudioEnc_Encode(encoder, &in, static_cast<uint32_t>(k * kFrameMs), &frame, &length), 0);
    out.frames.emplace_back(frame, frame + length);
    ZORV_AUDIO_FRAME pcmOut{};
    EXPECT_EQ(ZORV_AudioDec_Decode(decoder, frame, static_cast<int32_t>(length), &pcmOut), 0);
    for (uint32_t i = 0; i + 2 <= pcmOut.length; i += 2) {
      int16_t s;
      std::memcpy(&s, pcmOut.data + i, 2);
      out.decoded.push_back(s);
    }
  }
  ZORV_AudioEnc_Release(encoder);
  ZORV_AudioDec_Release(decoder);
  return out;
}

inline std::vector<int16_t> Values(const std::vector<sound_test::PlayedSample>& played) {
  std::vector<int16_t> v;
  v.reserve(played.size());
  for (const auto& p : played) v.push_back(p.value);
  return v;
}

// The played samples are silence, then exactly `expected` once, then silence.
inline void ExpectHeardOnce(const std::vector<int16_t>& played, const std::vector<int16_t>& expected) {
  size_t e0 = 0;
  while (e0 < expected.size() && expected[e0] == 0) ++e0;
  ASSERT_LT(e0, expected.size());
  size_t p0 = 0;
  while (p0 < played.size() && played[p0] == 0) ++p0;
  ASSERT_LT(p0, played.size()) << "nothing was heard";
  ASSERT_GE(p0, e0);
  const size_t start = p0 - e0;
  ASSERT_GE(played.size(), start + expected.size()) << "only part was heard";
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(played[start + i], expected[i]) << "sample " << i;
  }
  for (size_t i = start + expected.size(); i < played.size(); ++i) {
    ASSERT_EQ(played[i], 0) << "heard again at " << i - start - expected.size() << " samples after the end";
  }
}

}  // namespace talk_test
