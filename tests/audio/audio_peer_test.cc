// Cross-checks of our codecs against Debian's ffmpeg and SoX, run as separate
// programs in the same test: ffmpeg decodes our G.711 and IMA ADPCM data to the
// samples we decode, and SoX decodes G.726 streams to the samples we decode;
// where ffmpeg departs from the standards, the tests show where and check
// that nothing else differs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_test_support.h"
#include "audio/peer_programs.h"
#include "audio/speech_synth.h"
#include "g726.h"

namespace {

using zorv::test::AudioFrame;
using zorv::test::AudioHandle;
using zorv::test::AudioUnit;
using zorv::test::Bytes;
using zorv::test::PeerPrograms;
using zorv::test::PcmBytes;
using zorv::test::PcmSamples;
using Samples = std::vector<int16_t>;

constexpr char kRaw8k[] = "-f s16le -ar 8000 -ac 1";

class AudioPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string problem = peer_.Problem();
    ASSERT_TRUE(problem.empty()) << problem;
  }

  // Runs ffmpeg and returns the s16le file it wrote.
  Samples Convert(const std::string& arguments, const std::string& output) {
    EXPECT_TRUE(peer_.Run(arguments)) << "ffmpeg " << arguments;
    return PcmSamples(peer_.Read(output));
  }

  PeerPrograms peer_;
};

// The test input: speech-like audio, a sine and full-scale noise, one after
// another, so that one ffmpeg run covers all three.
struct Segment {
  const char* name;
  size_t begin, end;  // sample range
};

struct TestSignal {
  Samples samples;
  std::vector<Segment> segments;
};

TestSignal MakeSignal(bool withNoise = true) {
  TestSignal t;
  const std::pair<const char*, Samples> parts[] = {
      {"speech-like", zorv::test::SpeechLike(6 * 8000, 11)},
      {"sine", zorv::test::Sine(2 * 8000, 440, 12000)},
      {"full-scale noise", withNoise ? zorv::test::FullScaleNoise(2 * 8000, 12) : Samples()}};
  for (const auto& [name, samples] : parts) {
    if (samples.empty()) continue;
    t.segments.push_back({name, t.samples.size(), t.samples.size() + samples.size()});
    t.samples.insert(t.samples.end(), samples.begin(), samples.end());
  }
  return t;
}

// Encodes through the export in 40 ms frames; returns the coded bytes.
Bytes EncodeStream(uint16_t codec, const Samples& samples) {
  const Bytes pcm = PcmBytes(samples);
  AudioHandle enc;
  Bytes coded, frame;
  for (size_t pos = 0; pos < pcm.size(); pos += 640) {
    const Bytes chunk(pcm.begin() + pos, pcm.begin() + std::min(pcm.size(), pos + 640));
    EXPECT_EQ(enc.Encode(codec, chunk, 0, frame), 0);
    coded.insert(coded.end(), frame.begin() + 33, frame.end());
  }
  return coded;
}

// Decodes coded bytes through the export, `perFrame` bytes an audio frame.
Samples DecodeStream(uint8_t codec, const Bytes& coded, size_t perFrame) {
  AudioHandle dec;
  Bytes pcm, part;
  for (size_t pos = 0; pos < coded.size(); pos += perFrame) {
    const Bytes chunk(coded.begin() + pos, coded.begin() + std::min(coded.size(), pos + perFrame));
    EXPECT_EQ(dec.Decode(AudioFrame({{codec, AudioUnit(codec, chunk)}}), part), 0);
    pcm.insert(pcm.end(), part.begin(), part.end());
  }
  return PcmSamples(pcm);
}

TEST_F(AudioPeer, FfmpegDecodesOurG711) {
  const struct {
    uint16_t codec;
    const char* format;
  } laws[] = {{ZORV_CODEC_G711A, "alaw"}, {ZORV_CODEC_G711U, "mulaw"}};
  const TestSignal signal = MakeSignal();
  for (const auto& law : laws) {
    const Bytes coded = EncodeStream(law.codec, signal.samples);
    ASSERT_EQ(coded.size(), signal.samples.size());
    peer_.Write("in.g711", coded);
    const Samples theirs = Convert(std::string("-f ") + law.format + " -ar 8000 -ac 1 -i " +
                                       peer_.Arg("in.g711") + " -f s16le " + peer_.Arg("out.raw"),
                                   "out.raw");
    const Samples ours = DecodeStream(static_cast<uint8_t>(law.codec), coded, 320);
    EXPECT_EQ(ours, theirs) << law.format;
  }
}

// A WAV file of IMA ADPCM blocks as ffmpeg's adpcm_ima_wav reads them: mono,
// 8000 Hz, 128-byte blocks of 249 samples.
Bytes ImaWav(const Bytes& blocks) {
  Bytes wav(60);
  uint8_t* p = wav.data();
  std::memcpy(p, "RIFF", 4);
  zorv::StoreLE32(p + 4, static_cast<uint32_t>(52 + blocks.size()));
  std::memcpy(p + 8, "WAVEfmt ", 8);
  zorv::StoreLE32(p + 16, 20);
  zorv::StoreLE16(p + 20, 0x11);  // IMA ADPCM
  zorv::StoreLE16(p + 22, 1);
  zorv::StoreLE32(p + 24, 8000);
  zorv::StoreLE32(p + 28, 8000 * 128 / 249);
  zorv::StoreLE16(p + 32, 128);   // block align
  zorv::StoreLE16(p + 34, 4);     // bits per sample
  zorv::StoreLE16(p + 36, 2);     // extra bytes
  zorv::StoreLE16(p + 38, 249);   // samples per block
  std::memcpy(p + 40, "fact", 4);
  zorv::StoreLE32(p + 44, 4);
  zorv::StoreLE32(p + 48, static_cast<uint32_t>(blocks.size() / 128 * 249));
  std::memcpy(p + 52, "data", 4);
  zorv::StoreLE32(p + 56, static_cast<uint32_t>(blocks.size()));
  wav.insert(wav.end(), blocks.begin(), blocks.end());
  return wav;
}

// The data chunk of a WAV file.
Bytes WavData(const Bytes& wav) {
  for (size_t pos = 12; pos + 8 <= wav.size();) {
    const uint32_t size = zorv::LoadLE32(wav.data() + pos + 4);
    if (std::memcmp(wav.data() + pos, "data", 4) == 0) {
      return Bytes(wav.begin() + pos + 8, wav.begin() + std::min(wav.size(), pos + 8 + size));
    }
    pos += 8 + size + (size & 1);
  }
  return {};
}

// ffmpeg's adpcm_ima_wav decoder rounds each code's step multiple as
// ((2 |code| + 1) step) >> 3, where the DVI algorithm that we follow sums the
// shifted steps (step >> 3, + step if bit 2, + step >> 1 if bit 1, + step >> 2
// if bit 0), so code 7 from step 7 moves 13 in ffmpeg and 11 in ours. A small
// model of the block decoder with either rule bridges the two: with the DVI
// rule it must give exactly our samples, with ffmpeg's exactly ffmpeg's. So
// the block layout, the nibble order, the step index adaptation and the limits
// are checked against ffmpeg, and the rounding against SoX, whose decoder
// follows the DVI algorithm and must agree with ours sample for sample.
enum class ImaRounding { kDvi, kFfmpeg };

Samples ImaModel(const Bytes& blocks, ImaRounding rounding) {
  static const int kSteps[89] = {
      7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,
      28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,
      107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,
      408,   449,   494,   544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,
      1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,
      5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350,
      22385, 24623, 27086, 29794, 32767};
  static const int kIndexMoves[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
  Samples out;
  for (size_t b = 0; b + 128 <= blocks.size(); b += 128) {
    int predictor = static_cast<int16_t>(zorv::LoadLE16(&blocks[b]));
    int index = std::clamp<int>(static_cast<int8_t>(blocks[b + 2]), 0, 88);
    out.push_back(static_cast<int16_t>(predictor));
    for (size_t i = 4; i < 128; ++i) {
      for (int code : {blocks[b + i] & 0x0F, blocks[b + i] >> 4}) {
        const int step = kSteps[index];
        const int m = code & 7;
        const int diff = rounding == ImaRounding::kFfmpeg
                             ? ((2 * m + 1) * step) >> 3
                             : (step >> 3) + ((m & 4) ? step : 0) + ((m & 2) ? step >> 1 : 0) +
                                   ((m & 1) ? step >> 2 : 0);
        predictor = std::clamp(predictor + ((code & 8) ? -diff : diff), -32768, 32767);
        index = std::clamp(index + kIndexMoves[m], 0, 88);
        out.push_back(static_cast<int16_t>(predictor));
      }
    }
  }
  return out;
}

// Decodes a WAV file of IMA ADPCM blocks with ffmpeg and with SoX, whose
// decoder follows the DVI algorithm as ours does, and checks ours against both.
void CheckImaAgainstPeers(const PeerPrograms& peer, const std::string& wav, const Bytes& blocks) {
  const Samples ours = DecodeStream(ZORV_CODEC_IMA_ADPCM, blocks, 41 * 128);
  ASSERT_TRUE(peer.Run("-i " + peer.Arg(wav) + " -f s16le " + peer.Arg("ffmpeg.raw")));
  ASSERT_TRUE(peer.RunSox(peer.Arg(wav) + " -t raw -e signed-integer -b 16 -L " + peer.Arg("sox.raw")));
  const Samples theirs = PcmSamples(peer.Read("ffmpeg.raw"));
  EXPECT_EQ(ours, PcmSamples(peer.Read("sox.raw"))) << "SoX";
  EXPECT_EQ(ImaModel(blocks, ImaRounding::kDvi), ours);
  EXPECT_EQ(ImaModel(blocks, ImaRounding::kFfmpeg), theirs);
  size_t differing = 0;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) differing += ours[i] != theirs[i];
  std::printf("IMA ADPCM: %zu blocks, %zu of %zu samples differ from ffmpeg's by its rounding; "
              "ours against ffmpeg's: %.1f dB\n",
              blocks.size() / 128, differing, ours.size(), zorv::test::SnrDb(ours, theirs));
}

TEST_F(AudioPeer, PeersDecodeOurImaAdpcmBlocks) {
  // Blocks of random codes from random starting points (every valid step
  // index), which also run into the predictor's limits.
  zorv::test::SignalRandom rng(13);
  Bytes blocks(178 * 128);
  for (size_t b = 0; b < 178; ++b) {
    uint8_t* block = blocks.data() + b * 128;
    for (size_t i = 0; i < 128; ++i) block[i] = static_cast<uint8_t>(rng.Next());
    block[2] = static_cast<uint8_t>(b % 89);
    block[3] = 0;
  }
  peer_.Write("random.wav", ImaWav(blocks));
  CheckImaAgainstPeers(peer_, "random.wav", blocks);
}

TEST_F(AudioPeer, ImaAdpcmBlocksOfFfmpegsEncoder) {
  peer_.Write("speech.raw", PcmBytes(zorv::test::SpeechLike(6 * 8000, 14)));
  ASSERT_TRUE(peer_.Run(std::string(kRaw8k) + " -i " + peer_.Arg("speech.raw") +
                        " -c:a adpcm_ima_wav -block_size 128 " + peer_.Arg("speech.wav")));
  const Bytes blocks = WavData(peer_.Read("speech.wav"));
  ASSERT_EQ(blocks.size(), (6 * 8000 + 248) / 249 * 128);
  CheckImaAgainstPeers(peer_, "speech.wav", blocks);
}

// ---- G.726 ----
//
// ffmpeg's g726le decoder agrees with the recommendation's fixed-point blocks
// (and with SoX, below) in all but two places, found by comparing outputs:
// - it mixes the fast and slow scale factors as (yl + (yu - yl/64) * al) / 64,
//   keeping yl's fraction bits, where the recommendation adds the product,
//   rounded towards zero, to yl / 64; the two differ by one now and then, and
//   the decoded signals drift apart a little from there;
// - it does not limit the reconstructed signal to 14 bits before scaling it,
//   so loud passages wrap into sign-flipped samples where ours are limited.
// A peer model made of our own blocks with ffmpeg's scale-factor rounding must
// therefore reproduce ffmpeg sample for sample, except where our limit acts.

int PeerScaleFactor(const zorv::g726::G726State& s) {
  const int al = s.ap >= 256 ? 64 : s.ap >> 2;
  return (s.yl + (s.yu - (s.yl >> 6)) * al) >> 6;
}

// Reconstructed signals of a stream of codes, two a byte, low nibble first,
// with our scale-factor mix or ffmpeg's.
std::vector<int> ReconstructedSignals(const Bytes& coded, bool peerRounding) {
  zorv::g726::G726State s;
  zorv::g726::Reset(s);
  std::vector<int> out;
  for (uint8_t byte : coded) {
    for (int code : {byte & 0x0F, byte >> 4}) {
      zorv::g726::Estimate e = zorv::g726::Predict(s);
      if (peerRounding) e.y = PeerScaleFactor(s);
      out.push_back(zorv::g726::Update(s, e, code));
    }
  }
  return out;
}

bool Beyond14Bits(int sr) { return sr < -8192 || sr > 8191; }

// Checks ffmpeg's decode of a stream against the peer model and our decode
// against our limit, and reports how ours compares with ffmpeg's, segment by
// segment.
void CompareG726(const char* source, const TestSignal& signal, const Bytes& coded, const Samples& ours,
                 const Samples& theirs) {
  ASSERT_EQ(ours.size(), signal.samples.size()) << source;
  ASSERT_EQ(theirs.size(), signal.samples.size()) << source;
  const std::vector<int> model = ReconstructedSignals(coded, true);
  const std::vector<int> own = ReconstructedSignals(coded, false);
  for (const Segment& seg : signal.segments) {
    size_t mismatches = 0, peerLimits = 0, peerWraps = 0, ownLimits = 0, differing = 0;
    for (size_t i = seg.begin; i < seg.end; ++i) {
      if (!Beyond14Bits(model[i])) {
        if (theirs[i] != model[i] * 4 && ++mismatches <= 5) {
          ADD_FAILURE() << source << ", " << seg.name << ": sample " << i << " ffmpeg " << theirs[i]
                        << ", peer model " << model[i] * 4;
        }
      } else {
        ++peerLimits;
        peerWraps += theirs[i] != zorv::g726::OutputSample(model[i]);
      }
      ownLimits += Beyond14Bits(own[i]);
      if (ours[i] != zorv::g726::OutputSample(own[i]) && ++mismatches <= 5) {
        ADD_FAILURE() << source << ", " << seg.name << ": sample " << i << " ours " << ours[i]
                      << ", reconstructed " << own[i];
      }
      differing += ours[i] != theirs[i];
    }
    EXPECT_EQ(mismatches, 0u) << source << ", " << seg.name;
    const Samples a(ours.begin() + seg.begin, ours.begin() + seg.end);
    const Samples b(theirs.begin() + seg.begin, theirs.begin() + seg.end);
    const double snr = zorv::test::SnrDb(a, b);
    std::printf("G.726 of %s, %s: %zu samples; beyond 14 bits %zu times in ffmpeg's decoder, which wraps "
                "%zu of them where we limit, and %zu times in ours, all limited; %zu samples differ, "
                "ours against ffmpeg's %.1f dB\n",
                source, seg.name, seg.end - seg.begin, peerLimits, peerWraps, ownLimits, differing, snr);
    if (peerLimits == 0) {
      EXPECT_GE(snr, 25.0) << source << ", " << seg.name;
    }
  }
}

Samples FfmpegG726Decode(const PeerPrograms& peer, const Bytes& coded) {
  peer.Write("in.g726", coded);
  EXPECT_TRUE(peer.Run("-f g726le -code_size 4 -sample_rate 8000 -i " + peer.Arg("in.g726") + " -f s16le " +
                       peer.Arg("out.raw")));
  return PcmSamples(peer.Read("out.raw"));
}

TEST_F(AudioPeer, G726StreamsOfFfmpegsEncoder) {
  const TestSignal signal = MakeSignal();
  peer_.Write("in.raw", PcmBytes(signal.samples));
  ASSERT_TRUE(peer_.Run(std::string(kRaw8k) + " -i " + peer_.Arg("in.raw") + " -c:a g726le -b:a 32k -f g726le " +
                        peer_.Arg("ffmpeg.g726")));
  const Bytes coded = peer_.Read("ffmpeg.g726");
  ASSERT_EQ(coded.size(), signal.samples.size() / 2);
  CompareG726("ffmpeg's encoder", signal, coded, DecodeStream(ZORV_CODEC_G726, coded, 160),
              FfmpegG726Decode(peer_, coded));
}

// Our encoder's stream: ffmpeg decodes it as the peer model does, so our
// packing (the earlier sample in the low nibble) is what it expects.
TEST_F(AudioPeer, FfmpegDecodesOurG726) {
  const TestSignal signal = MakeSignal();
  const Bytes coded = EncodeStream(ZORV_CODEC_G726, signal.samples);
  CompareG726("our encoder", signal, coded, DecodeStream(ZORV_CODEC_G726, coded, 160),
              FfmpegG726Decode(peer_, coded));
}

// SoX's G.721 decoder (G.726 at 32 kbit/s, in a Sun audio file) follows the
// recommendation's rounding as we do and agrees with ours sample for sample,
// on our encoder's streams and on ffmpeg's. (On full-scale noise it does not
// limit loud samples either, so noise is left to the ffmpeg checks.)
Samples SoxG726Decode(const PeerPrograms& peer, const Bytes& coded) {
  Bytes au(32, 0);
  std::memcpy(au.data(), ".snd", 4);
  const uint32_t fields[] = {32, static_cast<uint32_t>(coded.size()), 23 /* G.721 */, 8000, 1};
  for (size_t i = 0; i < 5; ++i) {  // big-endian, as Sun audio files are
    for (int byte = 0; byte < 4; ++byte) au[4 + 4 * i + byte] = static_cast<uint8_t>(fields[i] >> (24 - 8 * byte));
  }
  au.insert(au.end(), coded.begin(), coded.end());
  peer.Write("in.au", au);
  EXPECT_TRUE(peer.RunSox(peer.Arg("in.au") + " -t raw -e signed-integer -b 16 -L " + peer.Arg("sox.raw")));
  return PcmSamples(peer.Read("sox.raw"));
}

TEST_F(AudioPeer, SoxDecodesG726AsWeDo) {
  const TestSignal signal = MakeSignal(false);
  peer_.Write("in.raw", PcmBytes(signal.samples));
  ASSERT_TRUE(peer_.Run(std::string(kRaw8k) + " -i " + peer_.Arg("in.raw") + " -c:a g726le -b:a 32k -f g726le " +
                        peer_.Arg("ffmpeg.g726")));
  const std::pair<const char*, Bytes> streams[] = {{"our encoder", EncodeStream(ZORV_CODEC_G726, signal.samples)},
                                                   {"ffmpeg's encoder", peer_.Read("ffmpeg.g726")}};
  for (const auto& [source, coded] : streams) {
    ASSERT_EQ(coded.size(), signal.samples.size() / 2) << source;
    const Samples ours = DecodeStream(ZORV_CODEC_G726, coded, 160);
    EXPECT_EQ(ours, SoxG726Decode(peer_, coded)) << source;
  }
}

}  // namespace
