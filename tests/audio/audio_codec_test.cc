/*
 * Exercises the audio codec exports through the AudioHandle test wrapper, and through the raw
 * ZORV_Audio* entry points where arguments are checked. The encoder tests pin the frame layout: a
 * 33-byte head ahead of the coded bytes, whose offset-8 field is nine plus the coded length. They
 * also pin the refusal of input whose coded size would pass 20,480 bytes. The decoder tests build
 * frames with AudioFrame and AudioUnit and check how records are walked, which unit decides the
 * codec, when one bad record fails the whole frame, and how G.726 state carries across calls and
 * records. The last tests feed a handle its own output buffers, and release each kind of handle
 * with the other kind's release.
 */
#include <gtest/gtest.h>

#include <vector>

#include "audio/audio_test_support.h"
#include "audio/speech_synth.h"

namespace {

using zorv::test::AudioFrame;
using zorv::test::AudioHandle;
using zorv::test::AudioUnit;
using zorv::test::Bytes;
using zorv::test::MakeFrame;
using zorv::test::PcmBytes;
using zorv::test::PcmSamples;

// ---- encoder ----

TEST(AudioEncode, PcmFrameByteForByte) {
  AudioHandle h;
  Bytes frame;
  // The expected 37 bytes are 33 of frame head followed by the four input bytes, unchanged.
  ASSERT_EQ(h.Encode(ZORV_CODEC_PCM16, {1, 2, 3, 4}, 1000, frame), 0);
  const Bytes expected = {0x00, 0x00, 0x01, 0x71, 0x01, 0x00, 0x18, 0x00, 0x0D, 0x00, 0x00, 0x00, 0xE8,
                          0x03, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x09,
                          0x00, 0x00, 0x00, 0x00, 0x01, 0x1A, 0xC0, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(frame, expected);
}

TEST(AudioEncode, ALawFrameLayout) {
  AudioHandle h;
  // 160 samples of 1000 are 320 PCM bytes; A-law gives one byte a sample, so 160 codes and a frame
  // of 33 + 160 = 193 bytes.
  const Bytes pcm = PcmBytes(std::vector<int16_t>(160, 1000));
  Bytes frame;
  ASSERT_EQ(h.Encode(ZORV_CODEC_G711A, pcm, 7, frame), 0);
  ASSERT_EQ(frame.size(), 193u);
  ZORV_FRAME_HEADER header{};
  ASSERT_TRUE(zorv::LoadFrameHeader(frame.data(), frame.size(), header));
  EXPECT_EQ(header.kind, ZORV_KIND_AUDIO);
  // bodyLength counts everything past the 24-byte header: a 4-byte record head, a 5-byte unit
  // start and 160 codes, 169 in all.
  EXPECT_EQ(header.bodyLength, 169u);
  EXPECT_EQ(header.codec, 193u);
  // The record head keeps the record length in its upper 24 bits, 165 being the 5 unit-start bytes
  // plus 160 codes, and the record type in its low byte.
  EXPECT_EQ(zorv::LoadLE32(frame.data() + 24), (165u << 8) | 0xC1);
  EXPECT_EQ(Bytes(frame.begin() + 28, frame.begin() + 33), (Bytes{0, 0, 1, 0x1A, 0xC1}));
  // Every input sample is the same, so every code byte is the same.
  EXPECT_EQ(Bytes(frame.begin() + 33, frame.end()), Bytes(160, 0xFA));
}

// Coded sizes count whole samples only. 7 bytes hold 3 samples, so G.711 gives 3 bytes, and G.726,
// two 4-bit codes a byte, gives 1. PCM16 copies all 7 bytes, and 320 bytes are 160 samples, or 80
// G.726 bytes.
TEST(AudioEncode, CodedSizesOfOddInputs) {
  const struct {
    uint16_t codec;
    size_t inBytes;
    size_t codedBytes;
  } cases[] = {{ZORV_CODEC_PCM16, 7, 7}, {ZORV_CODEC_G711A, 7, 3}, {ZORV_CODEC_G711U, 7, 3},
               {ZORV_CODEC_G726, 7, 1},  {ZORV_CODEC_G726, 320, 80}, {ZORV_CODEC_G711U, 0, 0}};
  for (const auto& c : cases) {
    AudioHandle h;
    Bytes frame;
    ASSERT_EQ(h.Encode(c.codec, Bytes(c.inBytes, 0x11), 0, frame), 0) << c.codec;
    EXPECT_EQ(frame.size(), 33 + c.codedBytes) << c.codec << " " << c.inBytes;
    // Offset 8 holds the length past the 24-byte header: 33 - 24 = 9 plus the coded bytes.
    EXPECT_EQ(zorv::LoadLE32(frame.data() + 8), 9 + c.codedBytes);
  }
}

TEST(AudioEncode, RefusesCodecsWithoutAnEncoder) {
  // Codec 196 decodes (see ImaAdpcmWholeBlocksOnly) but has no encoder. 0xC3 + 0x100 shows that a
  // codec wider than a byte is not cut down to 0xC3, which does encode.
  for (uint16_t codec : {191, 196, 197, 0, 0xC3 + 0x100}) {
    AudioHandle h;
    Bytes frame{1};
    // The frame starts non-empty so the refusal is seen to clear it.
    EXPECT_EQ(h.Encode(codec, Bytes(8, 0), 0, frame), -1) << codec;
    EXPECT_TRUE(frame.empty());
  }
}

TEST(AudioEncode, ArgumentErrors) {
  AudioHandle h;
  ZORV_AUDIO_FRAME in{8000, 1, 16, ZORV_CODEC_G711A, 4, nullptr};
  // A non-null sentinel, so the checks after the second call show that the export cleared both
  // outputs.
  uint8_t* frame = reinterpret_cast<uint8_t*>(1);
  uint32_t length = 5;
  // A null handle gives -1; each other argument fault gives -980.
  EXPECT_EQ(ZORV_AudioEnc_Encode(nullptr, &in, 0, &frame, &length), -1);
  EXPECT_EQ(ZORV_AudioEnc_Encode(h.get(), nullptr, 0, &frame, &length), -980);
  EXPECT_EQ(frame, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(ZORV_AudioEnc_Encode(h.get(), &in, 0, &frame, &length), -980);  // length without data
  EXPECT_EQ(ZORV_AudioEnc_Encode(h.get(), &in, 0, nullptr, &length), -980);
  EXPECT_EQ(ZORV_AudioEnc_Encode(h.get(), &in, 0, &frame, nullptr), -980);
}

// Input is refused whole when its coded bytes would not fit the 20,480-byte
// frame, and the refusal leaves the G.726 stream where it was.
TEST(AudioEncode, InputLimits) {
  // Each largest input codes to 20,480 - 33 = 20,447 bytes. PCM16 copies bytes, G.711 keeps 40,895
  // / 2 = 20,447 whole samples, and G.726 packs 40,895 samples two a byte into 20,447. One input
  // byte more reaches 20,448.
  const struct {
    uint16_t codec;
    size_t largest;
  } cases[] = {{ZORV_CODEC_PCM16, 20447}, {ZORV_CODEC_G711A, 40895}, {ZORV_CODEC_G726, 81791}};
  for (const auto& c : cases) {
    AudioHandle h;
    Bytes frame;
    EXPECT_EQ(h.Encode(c.codec, Bytes(c.largest + 1, 0x40), 0, frame), -980) << c.codec;
    ASSERT_EQ(h.Encode(c.codec, Bytes(c.largest, 0x40), 0, frame), 0) << c.codec;
    EXPECT_EQ(frame.size(), 20480u);
  }
  const Bytes speech = PcmBytes(zorv::test::SpeechLike(400, 1));
  AudioHandle refused, fresh;
  Bytes a, b;
  // Refused first, then given speech, this handle must match a fresh one byte for byte.
  EXPECT_EQ(refused.Encode(ZORV_CODEC_G726, Bytes(81792, 0x40), 0, a), -980);
  ASSERT_EQ(refused.Encode(ZORV_CODEC_G726, speech, 0, a), 0);
  ASSERT_EQ(fresh.Encode(ZORV_CODEC_G726, speech, 0, b), 0);
  EXPECT_EQ(a, b);
}

TEST(AudioEncode, G726StreamContinuesAcrossFrames) {
  const Bytes speech = PcmBytes(zorv::test::SpeechLike(800, 2));
  // 800 bytes are 400 samples, an even count, so no code byte is shared by the two frames.
  const Bytes first(speech.begin(), speech.begin() + 800), second(speech.begin() + 800, speech.end());
  AudioHandle whole, split;
  Bytes all, a, b;
  ASSERT_EQ(whole.Encode(ZORV_CODEC_G726, speech, 0, all), 0);
  ASSERT_EQ(split.Encode(ZORV_CODEC_G726, first, 0, a), 0);
  ASSERT_EQ(split.Encode(ZORV_CODEC_G726, second, 40, b), 0);
  // Only the bytes past the 33-byte head are compared, because the heads differ in length and in
  // the third argument.
  Bytes joined(a.begin() + 33, a.end());
  joined.insert(joined.end(), b.begin() + 33, b.end());
  EXPECT_EQ(joined, Bytes(all.begin() + 33, all.end()));
}

// ---- decoder ----

TEST(AudioDecode, ArgumentErrorsAndPreset) {
  AudioHandle h;
  const Bytes frame = AudioFrame({{0xC1, AudioUnit(0xC1, {0xD5})}});
  // Filled with junk so that the checks at the end show what failed calls leave behind.
  ZORV_AUDIO_FRAME out{1, 2, 3, 4, 5, reinterpret_cast<uint8_t*>(1)};
  EXPECT_EQ(ZORV_AudioDec_Decode(nullptr, frame.data(), 30, &out), -1);
  EXPECT_EQ(ZORV_AudioDec_Decode(h.get(), nullptr, 30, &out), -980);
  // A length of zero and a negative length are both refused.
  EXPECT_EQ(ZORV_AudioDec_Decode(h.get(), frame.data(), 0, &out), -980);
  EXPECT_EQ(ZORV_AudioDec_Decode(h.get(), frame.data(), -5, &out), -980);
  EXPECT_EQ(ZORV_AudioDec_Decode(h.get(), frame.data(), 30, nullptr), -980);
  Bytes bad = frame;
  // A changed byte in the frame's head makes the frame unreadable, which is an argument error.
  bad[3] = 0x72;
  EXPECT_EQ(ZORV_AudioDec_Decode(h.get(), bad.data(), static_cast<int32_t>(bad.size()), &out), -980);
  // After the failures, out holds the preset: 8000 Hz, mono, 16-bit, codec 1, no data.
  EXPECT_EQ(out.sampleRate, 8000u);
  EXPECT_EQ(out.channels, 1);
  EXPECT_EQ(out.bitsPerSample, 16);
  EXPECT_EQ(out.codecId, 1);
  EXPECT_EQ(out.length, 0u);
  EXPECT_EQ(out.data, nullptr);
}

TEST(AudioDecode, FramesWithoutSamples) {
  AudioHandle h;
  Bytes pcm;
  ZORV_AUDIO_FRAME out{};
  const Bytes headerOnly = AudioFrame({});
  // A frame with no records succeeds, with no samples and the preset codec 1.
  EXPECT_EQ(h.Decode(headerOnly, pcm, &out), 0);
  EXPECT_EQ(out.length, 0u);
  EXPECT_EQ(out.codecId, 1);
  const Bytes shortFrame = {0x00, 0x00, 0x01, 0x71, 0x01, 0x00, 0x18};  // magic, then cut
  // A frame cut inside its head is also a success with nothing, not an error.
  EXPECT_EQ(h.Decode(shortFrame, pcm, &out), 0);
  EXPECT_EQ(out.length, 0u);
  Bytes farHeader = AudioFrame({{0xC1, AudioUnit(0xC1, {0xD5})}});
  zorv::StoreLE16(farHeader.data() + 6, 0xFFFF);  // walk would start past the end
  EXPECT_EQ(h.Decode(farHeader, pcm, &out), 0);
  EXPECT_EQ(out.length, 0u);
}

TEST(AudioDecode, RecordsOfSeveralCodecsInOrder) {
  AudioHandle h;
  const Bytes frame = AudioFrame({{0xC1, AudioUnit(0xC1, {0xD5, 0x80})},
                                  {0xC2, AudioUnit(0xC2, {0xFE, 0x00, 0x80})}});
  Bytes pcm;
  ZORV_AUDIO_FRAME out{};
  ASSERT_EQ(h.Decode(frame, pcm, &out), 0);
  EXPECT_EQ(out.codecId, 194);
  EXPECT_EQ(out.sampleRate, 8000u);
  // The A-law codes give 8 and 5504, the mu-law codes give 8, -32124 and 32124, and codecId ends
  // as the last record's codec, 194.
  EXPECT_EQ(PcmSamples(pcm), (std::vector<int16_t>{8, 5504, 8, -32124, 32124}));
}

// PCM after an odd-length 16-bit record lands at an odd offset of the buffer.
TEST(AudioDecode, PcmRecordOfOddLengthThenALaw) {
  AudioHandle h;
  const Bytes frame = AudioFrame({{0xC0, AudioUnit(0xC0, {0x01, 0x02, 0x03})},
                                  {0xC1, AudioUnit(0xC1, {0x80})}});
  Bytes pcm;
  ASSERT_EQ(h.Decode(frame, pcm), 0);
  // The 3-byte PCM record is copied raw, not rounded down to whole samples.
  EXPECT_EQ(pcm, (Bytes{0x01, 0x02, 0x03, 0x80, 0x15}));  // 5504 = 0x1580
}

TEST(AudioDecode, UnitsAreFoundWhereverTheyStart) {
  // Each frame is of video-key kind and still decodes, so the frame kind is not checked. The last
  // case puts an A-law unit in a record typed 0xC0, and it decodes as A-law: the unit's codec byte
  // decides.
  const struct {
    const char* what;
    uint8_t recordType;
    Bytes payload;
    std::vector<int16_t> samples;
  } cases[] = {
      {"four-byte start code", 0xC1, AudioUnit(0xC1, {0xD5}, true), {8}},
      {"unit byte with top bits", 0xC1, AudioUnit(0xC1, {0xD5}, false, 0x3A), {8}},
      {"bytes ahead of the unit", 0xC1, zorv::test::Concat({Bytes{7, 0, 0}, AudioUnit(0xC2, {0xFE})}), {8}},
      {"inside a video record", 0xB1, AudioUnit(0xC2, {0xFE}), {8}},
      {"record type not consulted", 0xC0, AudioUnit(0xC1, {0x2A}), {-32256}},
  };
  for (const auto& c : cases) {
    AudioHandle h;
    Bytes pcm;
    ASSERT_EQ(h.Decode(MakeFrame(ZORV_KIND_VIDEO_KEY, 0, {{c.recordType, c.payload}}), pcm), 0) << c.what;
    EXPECT_EQ(PcmSamples(pcm), c.samples) << c.what;
  }
}

TEST(AudioDecode, RecordWithoutUnitOrKnownCodecFails) {
  // The good record comes first, so a bad second record is seen to drop samples the first already
  // gave.
  const Bytes good = AudioUnit(0xC1, {0xD5, 0xD5});
  const struct {
    const char* what;
    Bytes payload;
  } cases[] = {{"no start code", Bytes(8, 0x11)},
               {"unit without data", AudioUnit(0xC1, {})},
               {"empty record", {}},
               {"other unit type", AudioUnit(0xC1, {0xD5}, false, 0x1B)},
               {"codec 191", AudioUnit(191, {0xD5})},
               {"codec 197", AudioUnit(197, {0xD5})}};
  for (const auto& c : cases) {
    AudioHandle h;
    Bytes pcm;
    ZORV_AUDIO_FRAME out{};
    // This failure is -1, not the -980 of argument errors, and out is left empty.
    EXPECT_EQ(h.Decode(AudioFrame({{0xC1, good}, {0xC1, c.payload}}), pcm, &out), -1) << c.what;
    EXPECT_EQ(out.length, 0u) << c.what;
    EXPECT_EQ(out.data, nullptr) << c.what;
  }
}

TEST(AudioDecode, RecordThatDoesNotFitEndsTheWalkQuietly) {
  AudioHandle h;
  const Bytes frame = AudioFrame({{0xC1, AudioUnit(0xC1, {0xD5, 0xD5})}, {0xC1, AudioUnit(0xC1, Bytes(10, 0xD5))}});
  for (size_t cut : {1, 3, 4, 10}) {  // into the second record's head or payload
    Bytes pcm;
    ZORV_AUDIO_FRAME out{};
    // The first record ends at 24 header bytes, a 4-byte record head and 7 unit bytes (5 of start,
    // 2 codes); cut bytes follow.
    const Bytes truncated(frame.begin(), frame.begin() + 24 + 4 + 7 + cut);
    // The short second record is dropped without error, and the first still yields its two samples
    // and codec 193.
    ASSERT_EQ(h.Decode(truncated, pcm, &out), 0) << cut;
    EXPECT_EQ(PcmSamples(pcm), (std::vector<int16_t>{8, 8})) << cut;
    EXPECT_EQ(out.codecId, 193);
  }
}

TEST(AudioDecode, ImaAdpcmWholeBlocksOnly) {
  AudioHandle h;
  // 300 bytes are two whole 128-byte blocks with 44 bytes left over, which are dropped.
  Bytes data(300, 0x00);
  // Each block opens with its predictor. With the DVI rule, zero codes at step index 0 add 7 >> 3
  // = 0, and the index cannot fall below 0, so the predictor holds.
  zorv::StoreLE16(data.data(), 1000);
  zorv::StoreLE16(data.data() + 128, static_cast<uint16_t>(-77));
  Bytes pcm;
  ZORV_AUDIO_FRAME out{};
  ASSERT_EQ(h.Decode(AudioFrame({{0xC4, AudioUnit(0xC4, data)}}), pcm, &out), 0);
  EXPECT_EQ(out.codecId, 196);
  // Each block gives 249 samples, the predictor plus two from each of 124 code bytes: 498 samples,
  // or 996 bytes.
  ASSERT_EQ(pcm.size(), 996u);
  const auto samples = PcmSamples(pcm);
  EXPECT_EQ(samples[0], 1000);
  // Sample 248 is the last of block one, and sample 249 is the first of block two.
  EXPECT_EQ(samples[248], 1000);
  EXPECT_EQ(samples[249], -77);
  // 127 bytes make no whole block, so nothing comes out, yet the call succeeds.
  ASSERT_EQ(h.Decode(AudioFrame({{0xC4, AudioUnit(0xC4, Bytes(127, 0x77))}}), pcm, &out), 0);
  EXPECT_EQ(out.length, 0u);
}

// A frame carries at most 20,480 bytes of PCM in sum over its records; one
// that would give more is refused rather than cut short.
TEST(AudioDecode, OutputLimit) {
  // Each fits case gives exactly 20,480 bytes, except IMA, where 41 blocks of 498 bytes give
  // 20,418 and 42 blocks would give 20,916. 5120 G.726 bytes are 10,240 samples, as are the summed
  // 5000 + 5240 G.711 bytes.
  const struct {
    const char* what;
    std::vector<zorv::test::Record> fits, over;
  } cases[] = {
      {"16-bit PCM", {{0xC0, AudioUnit(0xC0, Bytes(20480, 1))}}, {{0xC0, AudioUnit(0xC0, Bytes(20481, 1))}}},
      {"A-law", {{0xC1, AudioUnit(0xC1, Bytes(10240, 0xD5))}}, {{0xC1, AudioUnit(0xC1, Bytes(10241, 0xD5))}}},
      {"G.726", {{0xC3, AudioUnit(0xC3, Bytes(5120, 0xFF))}}, {{0xC3, AudioUnit(0xC3, Bytes(5121, 0xFF))}}},
      {"IMA ADPCM", {{0xC4, AudioUnit(0xC4, Bytes(41 * 128, 0))}}, {{0xC4, AudioUnit(0xC4, Bytes(42 * 128, 0))}}},
      {"sum of records",
       {{0xC1, AudioUnit(0xC1, Bytes(5000, 0xD5))}, {0xC2, AudioUnit(0xC2, Bytes(5240, 0xFF))}},
       {{0xC1, AudioUnit(0xC1, Bytes(5000, 0xD5))}, {0xC2, AudioUnit(0xC2, Bytes(5241, 0xFF))}}},
  };
  for (const auto& c : cases) {
    AudioHandle h;
    Bytes pcm;
    ZORV_AUDIO_FRAME out{};
    ASSERT_EQ(h.Decode(AudioFrame(c.fits), pcm, &out), 0) << c.what;
    // 20,480 - 498 lets IMA's 20,418 pass, which falls short of the limit by less than one block.
    EXPECT_GT(out.length, 20480u - 498) << c.what;
    EXPECT_EQ(h.Decode(AudioFrame(c.over), pcm, &out), -1) << c.what;
    EXPECT_EQ(out.length, 0u) << c.what;
    EXPECT_EQ(out.data, nullptr) << c.what;
  }
}

TEST(AudioDecode, G726FromEncoderOnAFreshHandle) {
  AudioHandle enc, dec;
  Bytes frame, pcm;
  ASSERT_EQ(enc.Encode(ZORV_CODEC_G726, PcmBytes(zorv::test::SpeechLike(160, 3)), 0, frame), 0);
  // 160 samples are 80 G.726 bytes after the 33-byte head, and they decode back to 320 bytes under
  // codec 195.
  ASSERT_EQ(frame.size(), 113u);
  ZORV_AUDIO_FRAME out{};
  ASSERT_EQ(dec.Decode(frame, pcm, &out), 0);
  EXPECT_EQ(out.length, 320u);
  EXPECT_EQ(out.codecId, 195);
}

// One handle carries one G.726 stream across calls; a fresh handle starts over.
TEST(AudioDecode, G726StreamContinuesAcrossFrames) {
  AudioHandle enc;
  Bytes frame;
  ASSERT_EQ(enc.Encode(ZORV_CODEC_G726, PcmBytes(zorv::test::SpeechLike(2000, 4)), 0, frame), 0);
  const Bytes codes(frame.begin() + 33, frame.end());
  // 2000 samples gave 1000 code bytes, split here 300 and 700.
  const Bytes first(codes.begin(), codes.begin() + 300), second(codes.begin() + 300, codes.end());
  AudioHandle whole, split, fresh;
  Bytes all, a, b, c;
  ASSERT_EQ(whole.Decode(AudioFrame({{0xC3, AudioUnit(0xC3, codes)}}), all), 0);
  ASSERT_EQ(split.Decode(AudioFrame({{0xC3, AudioUnit(0xC3, first)}}), a), 0);
  ASSERT_EQ(split.Decode(AudioFrame({{0xC3, AudioUnit(0xC3, second)}}), b), 0);
  ASSERT_EQ(fresh.Decode(AudioFrame({{0xC3, AudioUnit(0xC3, second)}}), c), 0);
  EXPECT_EQ(zorv::test::Concat({a, b}), all);
  // fresh starts from the reset state, so the same codes decode to other samples than split gives
  // after first.
  EXPECT_NE(c, b);
  // Two records of one frame continue one another too.
  AudioHandle records;
  Bytes d;
  ASSERT_EQ(records.Decode(AudioFrame({{0xC3, AudioUnit(0xC3, first)}, {0xC3, AudioUnit(0xC3, second)}}), d), 0);
  EXPECT_EQ(d, all);
}

// What a handle hands out may come straight back to it: the frame its encoder
// just made, decoded in place, and the PCM its decoder just gave, encoded in
// place, give what copies of them give on a handle with the same history.
TEST(AudioHandles, InputInTheHandlesOwnWorkBuffer) {
  const Bytes pcm = PcmBytes(zorv::test::SpeechLike(4000, 5));
  for (uint16_t codec : {ZORV_CODEC_PCM16, ZORV_CODEC_G711A, ZORV_CODEC_G711U, ZORV_CODEC_G726}) {
    SCOPED_TRACE(testing::Message() << "codec " << codec);
    AudioHandle inPlace, copied;
    ZORV_AUDIO_FRAME in{8000, 1, 16, codec, static_cast<uint32_t>(pcm.size()), const_cast<uint8_t*>(pcm.data())};
    uint8_t* frame = nullptr;
    uint32_t length = 0;
    // The returned frame points into memory that the handle itself holds.
    ASSERT_EQ(ZORV_AudioEnc_Encode(inPlace.get(), &in, 0, &frame, &length), 0);
    Bytes frameCopy, want;
    // copied runs the same encode and decode on copies, which gives the expected PCM and the same
    // G.726 history.
    ASSERT_EQ(copied.Encode(codec, pcm, 0, frameCopy), 0);
    ASSERT_EQ(copied.Decode(frameCopy, want), 0);
    ZORV_AUDIO_FRAME out{};
    // frame, still the handle's own buffer, goes straight back into that handle's decoder.
    ASSERT_EQ(ZORV_AudioDec_Decode(inPlace.get(), frame, static_cast<int32_t>(length), &out), 0);
    EXPECT_EQ(Bytes(out.data, out.data + out.length), want);

    // This input points at the PCM that the decoder just wrote inside the same handle.
    ZORV_AUDIO_FRAME again{8000, 1, 16, codec, out.length, out.data};
    ASSERT_EQ(ZORV_AudioEnc_Encode(inPlace.get(), &again, 40, &frame, &length), 0);
    ASSERT_EQ(copied.Encode(codec, want, 40, frameCopy), 0);
    EXPECT_EQ(Bytes(frame, frame + length), frameCopy);
  }
}

// Encoder and decoder handles are one kind of object: either release takes either.
TEST(AudioHandles, InitAndRelease) {
  void* enc = nullptr;
  void* dec = nullptr;
  ASSERT_EQ(ZORV_AudioEnc_Init(&enc), 0);
  ASSERT_EQ(ZORV_AudioDec_Init(&dec), 0);
  EXPECT_NE(enc, nullptr);
  EXPECT_NE(dec, enc);
  // The releases are crossed: the encoder handle goes through the decoder release, and the decoder
  // handle through the encoder release.
  EXPECT_EQ(ZORV_AudioDec_Release(enc), 0);
  EXPECT_EQ(ZORV_AudioEnc_Release(dec), 0);
  EXPECT_EQ(ZORV_AudioEnc_Release(nullptr), 0);
  EXPECT_EQ(ZORV_AudioDec_Release(nullptr), 0);
  // Releasing null succeeds, but init with no place to store the handle is refused.
  EXPECT_EQ(ZORV_AudioEnc_Init(nullptr), -980);
  EXPECT_EQ(ZORV_AudioDec_Init(nullptr), -980);
  EXPECT_EQ(ZORV_Dec_GetSdkVersion(), 0);
}

}  // namespace
