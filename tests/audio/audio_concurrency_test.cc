// Handles on different threads are independent; the G.711 tables they share
// are built once, whichever thread comes first.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "audio/audio_test_support.h"
#include "audio/speech_synth.h"

namespace {

using zorv::test::AudioHandle;
using zorv::test::Bytes;

// Encodes in 640-byte chunks of 320 samples on one handle and decodes each frame on another, so
// G.726 state runs across chunks. Returns empty on the first failure, which the size check
// catches.
Bytes RoundTrip(uint16_t codec, const Bytes& pcm) {
  AudioHandle enc, dec;
  Bytes out, frame, part;
  for (size_t pos = 0; pos < pcm.size(); pos += 640) {
    const Bytes chunk(pcm.begin() + pos, pcm.begin() + std::min(pcm.size(), pos + 640));
    if (enc.Encode(codec, chunk, 0, frame) != 0 || dec.Decode(frame, part) != 0) return {};
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Twelve threads, four for each codec, all start before any join, so first uses of the shared
// tables can overlap.
TEST(AudioConcurrency, HandlesOnManyThreads) {
  const Bytes pcm = zorv::test::PcmBytes(zorv::test::SpeechLike(8000, 9));
  const uint16_t codecs[] = {ZORV_CODEC_G711A, ZORV_CODEC_G711U, ZORV_CODEC_G726};
  std::vector<Bytes> results(12);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = RoundTrip(codecs[i % 3], pcm); });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_EQ(results[i].size(), pcm.size()) << i;
    // Threads 0 to 2 hold one result per codec, and every other thread must match its codec's
    // result.
    EXPECT_EQ(results[i], results[i % 3]) << i;
  }
}

}  // namespace
