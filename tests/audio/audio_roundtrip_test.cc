// One minute of speech-like audio through each encoder and back through a
// decoder on a second handle, in 40 ms frames, as a talk channel and a player
// would pass it.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "audio/audio_test_support.h"
#include "audio/speech_synth.h"

namespace {

using zorv::test::AudioHandle;
using zorv::test::Bytes;

// One minute at 8000 samples per second is 480000 samples.
constexpr uint32_t kMinute = 60 * 8000;
// 320 samples at 8000 Hz last 40 ms, which matches the timestamp step in the loop. Each chunk is
// 640 bytes of 16-bit PCM.
constexpr size_t kFrameSamples = 320;

struct Case {
  const char* name;
  uint16_t codec;
  double minimumSnrDb;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AudioRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(AudioRoundTrip, MinuteOfSpeechKeepsTheSignal) {
  const Case& c = GetParam();
  const std::vector<int16_t> speech = zorv::test::SpeechLike(kMinute, 2026);
  const Bytes pcm = zorv::test::PcmBytes(speech);
  AudioHandle enc, dec;
  Bytes decoded, frame, part;
  uint32_t timeStamp = 0;
  // pos counts bytes, so it steps by twice the frame's sample count. The std::min on the next line
  // keeps a short last chunk inside the buffer, although 480000 samples split into exactly 1500
  // full frames.
  for (size_t pos = 0; pos < pcm.size(); pos += 2 * kFrameSamples, timeStamp += 40) {
    const Bytes chunk(pcm.begin() + pos, pcm.begin() + std::min(pcm.size(), pos + 2 * kFrameSamples));
    ASSERT_EQ(enc.Encode(c.codec, chunk, timeStamp, frame), 0);
    // The encoder must carry the caller's timestamp, read little-endian at byte 12 of the frame.
    ASSERT_EQ(zorv::LoadLE32(frame.data() + 12), timeStamp);
    ZORV_AUDIO_FRAME info{};
    ASSERT_EQ(dec.Decode(frame, part, &info), 0);
    ASSERT_EQ(info.codecId, c.codec);
    // Each frame must decode to exactly the bytes fed in, so decoded stays aligned sample for
    // sample with speech for SnrDb.
    ASSERT_EQ(part.size(), chunk.size());
    decoded.insert(decoded.end(), part.begin(), part.end());
  }
  const double snr = zorv::test::SnrDb(speech, zorv::test::PcmSamples(decoded));
  std::printf("%s round trip of one minute of speech-like audio: SNR %.2f dB\n", c.name, snr);
  RecordProperty("snr_db", std::to_string(snr));
  // For PCM16 the bound is infinity, which passes only when SnrDb finds zero noise, that is, a
  // bit-exact round trip.
  EXPECT_GE(snr, c.minimumSnrDb);
}

INSTANTIATE_TEST_SUITE_P(Codecs, AudioRoundTrip,
                         ::testing::Values(Case{"PCM16", ZORV_CODEC_PCM16, INFINITY},
                                           Case{"G711A", ZORV_CODEC_G711A, 30.0},
                                           Case{"G711U", ZORV_CODEC_G711U, 30.0},
                                           Case{"G726", ZORV_CODEC_G726, 15.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
