// The exports with the real nalengine: arguments, start code forms, damaged
// frames, and handles side by side.
#include <gtest/gtest.h>

#include <random>

#include "ZORV_MediaKit.h"
#include "h264_records.h"
#include "videodec_handle.h"

namespace {

using zorv::test::Bytes;
using zorv::test::Decoder;
using zorv::test::H264Fixture;
using zorv::test::LoadH264Fixture;
using zorv::test::MakeFrame;
using zorv::test::Md5Hex;
using zorv::test::RecordsOf;

// A null handle makes Decode fail with -1, Release accepts a null handle and returns 0, and Init
// with no place to store the handle gives -980.
TEST(VideoDecExports, NullHandleAndArguments) {
  ZORV_VIDEO_PICTURE pic{};
  const uint8_t frame[24] = {0, 0, 1, 0x71};
  EXPECT_EQ(ZORV_VideoDec_Decode(nullptr, frame, sizeof frame, &pic), -1);
  EXPECT_EQ(ZORV_VideoDec_Release(nullptr), 0);
  EXPECT_EQ(ZORV_VideoDec_Init(nullptr), -980);
  Decoder dec;
  EXPECT_EQ(dec.Decode(Bytes(frame, frame + sizeof frame)), -1);  // header only
  // Decoder::Decode presets every picture field to 9, so these zeros show that a -1 result clears
  // the picture.
  EXPECT_EQ(dec.picture.size, 0u);
  EXPECT_EQ(dec.picture.format, 0u);
}

TEST(VideoDecExports, ParameterSetsAloneCompleteNoPicture) {
  const H264Fixture f = LoadH264Fixture("qcif");
  const auto key = RecordsOf(f.frames[0]);
  // The first key frame of the qcif fixture holds three records. Fed alone, the first two complete
  // no picture, and the third alone then yields picture 0 exactly.
  ASSERT_EQ(key.size(), 3u);
  Decoder dec;
  EXPECT_EQ(dec.Decode(MakeFrame(ZORV_KIND_VIDEO_KEY, 0, {key[0], key[1]})), -1);
  EXPECT_EQ(dec.picture.data, nullptr);
  EXPECT_EQ(dec.picture.width, 0);
  EXPECT_EQ(dec.Decode(MakeFrame(ZORV_KIND_VIDEO_KEY, 0, {key[2]})), 0);
  EXPECT_EQ(dec.Md5(), f.pictures[0].md5);
}

TEST(VideoDecExports, PicturesAlternateBetweenTwoBuffers) {
  const H264Fixture f = LoadH264Fixture("qcif");
  Decoder dec;
  uint8_t* seen[3];
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(dec.Decode(f.frames[i]), 0);
    seen[i] = dec.picture.data;
    // Every picture buffer starts on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(seen[i]) % 16, 0u);
  }
  EXPECT_NE(seen[0], seen[1]);
  // Three decodes use buffers A, B, A: the third picture reuses the first one's memory.
  EXPECT_EQ(seen[0], seen[2]);
}

// Records with three-byte start codes, or none, decode to the same pictures.
TEST(VideoDecExports, StartCodeFormsDecodeAlike) {
  const H264Fixture f = LoadH264Fixture("qcif");
  for (size_t zeros : {2, 0}) {
    SCOPED_TRACE(testing::Message() << zeros << " zero bytes");
    Decoder dec;
    for (size_t i = 0; i < f.frames.size(); ++i) {
      ASSERT_EQ(dec.Decode(zorv::test::WithStartCodes(f.frames[i], zeros)), 0) << i;
      EXPECT_EQ(dec.Md5(), f.pictures[i].md5) << i;
    }
  }
}

TEST(VideoDecExports, DamagedFramesLeaveTheHandleUsable) {
  const H264Fixture f = LoadH264Fixture("d1");
  // Frames 0 to 4 decode cleanly and frame 5 is damaged. Frames 6 to 9 are corrupted below, and
  // from frame 10 on the output must be exact again.
  ASSERT_EQ(f.frames.size(), 20u);
  Decoder dec;
  for (size_t i = 0; i < 5; ++i) ASSERT_EQ(dec.Decode(f.frames[i]), 0);

  Bytes truncated = f.frames[5];
  truncated.pop_back();  // its only record no longer fits: nothing is decoded
  EXPECT_EQ(dec.Decode(truncated), -1);
  EXPECT_EQ(dec.picture.data, nullptr);
  Bytes farHeader = f.frames[5];
  // The frame is rewritten with 0xFFFF at byte 6 of its header. It still passes the argument
  // checks, so it gives -1 and not -980.
  zorv::StoreLE16(farHeader.data() + 6, 0xFFFF);
  EXPECT_EQ(dec.Decode(farHeader), -1);

  std::mt19937 rng(11);
  for (int i = 0; i < 40; ++i) {
    // Random payloads of 1 to 4000 bytes, whose first byte alternates between two values on odd
    // and even rounds.
    Bytes junk(1 + rng() % 4000);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    junk[0] = static_cast<uint8_t>(i % 2 ? 0x41 : 0x65);
    const int r = dec.Decode(MakeFrame(ZORV_KIND_VIDEO_NONKEY, 0, {{ZORV_REC_PICTURE, junk}}));
    EXPECT_TRUE(r == 0 || r == -1);
    if (r == 0) {
      ASSERT_NE(dec.picture.data, nullptr);
      // Reading the last byte, under a sanitizer, checks that size bytes really lie behind data.
      volatile uint8_t sink = dec.picture.data[dec.picture.size - 1];  // the whole picture is there
      (void)sink;
    }
    Bytes flipped = f.frames[6 + i % 4];
    // Eight bytes at random positions from offset 40 on are each changed by a nonzero XOR. The
    // result may be 0 or -1, but never the argument error.
    for (int k = 0; k < 8; ++k) flipped[40 + rng() % (flipped.size() - 40)] ^= static_cast<uint8_t>(1 + rng() % 255);
    EXPECT_NE(dec.Decode(flipped), -980);
  }
  // The next key frame brings back exactly ffmpeg's pictures.
  for (size_t i = 10; i < f.frames.size(); ++i) {
    ASSERT_EQ(dec.Decode(f.frames[i]), 0) << i;
    EXPECT_EQ(dec.Md5(), f.pictures[i].md5) << i;
  }
}

TEST(VideoDecExports, HandlesDecodeIndependently) {
  const H264Fixture cif = LoadH264Fixture("cif");
  const H264Fixture qcif = LoadH264Fixture("qcif");
  Decoder a, b;
  // Both handles advance in lockstep on streams of different sizes, so state leaking between
  // handles would spoil a hash. The loop expects qcif to have at least as many frames as cif.
  for (size_t i = 0; i < cif.frames.size(); ++i) {
    ASSERT_EQ(a.Decode(cif.frames[i]), 0);
    ASSERT_EQ(b.Decode(qcif.frames[i]), 0);
    EXPECT_EQ(a.Md5(), cif.pictures[i].md5);
    EXPECT_EQ(b.Md5(), qcif.pictures[i].md5);
  }
}

}  // namespace
