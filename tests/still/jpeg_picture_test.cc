// The JPEG library: what the snapshot writes (baseline, YCbCr 4:2:0, quality
// 75, into a fixed buffer) and what still pictures read (parameters, then BGR
// rows), checked against ffmpeg and against libjpeg itself; damaged input ends
// the call with a code, never the process, and prints nothing.
#include "jpeg_picture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "audio/peer_programs.h"
#include "still/bgr_picture.h"
#include "still/libjpeg_maker.h"

namespace zorv::test {
namespace {

// Pairs JpegInitProperties with JpegFreeProperties so the record's session is freed even when an
// ASSERT leaves the test early.
struct Record {
  JpegPictureRecord r{};
  Record() { EXPECT_EQ(JpegInitProperties(&r), JPEG_OK); }
  ~Record() { JpegFreeProperties(&r); }
};

// Encodes as the snapshot does: every field it sets, into a buffer of `capacity`.
int Encode(const BgrPicture& p, std::vector<uint8_t>* jpeg, size_t capacity) {
  Record rec;
  JpegPictureRecord& r = rec.r;
  // The buffer is zero-filled to capacity and afterwards cut to jpegSize, which a failed write
  // leaves at 0, so a failure returns an empty vector.
  jpeg->assign(capacity, 0);
  r.pixels = const_cast<uint8_t*>(p.bytes.data());
  r.pixelWidth = p.width;
  r.pixelHeight = p.height;
  r.rowPadding = 0;
  r.pixelChannels = 3;
  r.pixelColor = JPEG_COLOR_BGR;
  r.jpegFile = nullptr;
  r.jpegBuffer = jpeg->data();
  r.jpegBufferSize = static_cast<uint32_t>(capacity);
  r.jpegWidth = p.width;
  r.jpegHeight = p.height;
  r.jpegChannels = 3;
  r.jpegColor = JPEG_COLOR_YCBCR;
  r.jpegSubsampling = JPEG_SUBSAMPLE_420;
  r.quality = 75;
  const int result = JpegWriteImage(&r, JPEG_WRITE_WHOLE_IMAGE_TO_MEMORY);
  jpeg->resize(r.jpegSize);
  return result;
}

// Reads as a still picture does: parameters, then the whole picture as BGR.
int Decode(const std::vector<uint8_t>& jpeg, BgrPicture* out, uint32_t* channels = nullptr) {
  Record rec;
  JpegPictureRecord& r = rec.r;
  r.jpegBuffer = const_cast<uint8_t*>(jpeg.data());
  r.jpegSize = static_cast<uint32_t>(jpeg.size());
  // A header that cannot be read returns its code before out is touched; otherwise the sides and
  // component count it reports size the BGR buffer.
  if (const int bad = JpegReadImage(&r, JPEG_READ_PARAMS_FROM_MEMORY); bad != JPEG_OK) return bad;
  if (channels != nullptr) *channels = r.jpegChannels;
  out->width = r.jpegWidth;
  out->height = r.jpegHeight;
  out->bytes.assign(static_cast<size_t>(r.jpegWidth) * r.jpegHeight * 3, 0);
  r.pixels = out->bytes.data();
  r.pixelWidth = r.jpegWidth;
  r.pixelHeight = r.jpegHeight;
  r.pixelChannels = 3;
  r.pixelColor = JPEG_COLOR_BGR;
  r.rowPadding = 0;
  return JpegReadImage(&r, JPEG_READ_WHOLE_IMAGE_FROM_MEMORY);
}

struct Frame {
  // Stays 0 when no start-of-frame segment is found.
  int sofMarker = 0;
  std::vector<std::pair<int, int>> sampling;  // h, v per component
  // -1 until a quantisation table 0 is seen.
  int lumaQuant0 = -1;
};

// Walks the markers up to the start of scan.
Frame Markers(const std::vector<uint8_t>& j) {
  Frame f;
  size_t i = 2;
  // Each segment is FF, a marker byte and a big-endian length that counts itself, so the next one
  // starts at i + 2 + len; the walk stops at a byte other than FF or at start of scan.
  while (i + 4 <= j.size() && j[i] == 0xFF) {
    const int marker = j[i + 1];
    const size_t len = (j[i + 2] << 8) | j[i + 3];
    // C0 to CF are start-of-frame markers except C4, C8 and CC; the component count is at i + 9,
    // and each three-byte component entry keeps its horizontal and vertical sampling in the high
    // and low nibble of its second byte, so 4:2:0 reads (2, 2), (1, 1), (1, 1).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      f.sofMarker = marker;
      const int n = j[i + 9];
      for (int c = 0; c < n; ++c) f.sampling.push_back({j[i + 11 + 3 * c] >> 4, j[i + 11 + 3 * c] & 15});
    }
    // A DQT whose table id, the low nibble of its first byte, is 0 records its first value.
    if (marker == 0xDB && (j[i + 4] & 15) == 0) f.lumaQuant0 = j[i + 5];
    if (marker == 0xDA) break;
    i += 2 + len;
  }
  return f;
}

TEST(JpegWrite, BaselineYCbCr420AtQuality75) {
  const BgrPicture p = MakePattern(704, 576);
  std::vector<uint8_t> jpeg;
  ASSERT_EQ(Encode(p, &jpeg, p.bytes.size() + 64), JPEG_OK);
  ASSERT_GT(jpeg.size(), 100u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
  const Frame f = Markers(jpeg);
  EXPECT_EQ(f.sofMarker, 0xC0);  // baseline
  ASSERT_EQ(f.sampling.size(), 3u);
  EXPECT_EQ(f.sampling[0], std::make_pair(2, 2));
  EXPECT_EQ(f.sampling[1], std::make_pair(1, 1));
  EXPECT_EQ(f.sampling[2], std::make_pair(1, 1));
  // libjpeg scales the base tables by 200 - 2 * 75 = 50 percent: (16 * 50 + 50) / 100 = 8.
  EXPECT_EQ(f.lumaQuant0, 8);  // the standard table's 16 at quality 75

  BgrPicture back;
  ASSERT_EQ(Decode(jpeg, &back), JPEG_OK);
  // Decoding back must keep at least 30 dB against the original.
  EXPECT_GE(Psnr(p, back), 30.0);
}

TEST(JpegWrite, NoiseFitsTheSnapshotsBuffer) {
  BgrPicture p = MakePattern(704, 576);
  uint32_t seed = 12345;
  for (uint8_t& b : p.bytes) {
    // A linear congruential generator whose top byte gives each sample; the fixed seed makes the
    // noise repeatable.
    seed = seed * 1664525 + 1013904223;
    b = static_cast<uint8_t>(seed >> 24);
  }
  std::vector<uint8_t> jpeg;
  // Noise compresses worst, yet it still fits raw size plus 64 bytes and comes out smaller than
  // raw.
  ASSERT_EQ(Encode(p, &jpeg, p.bytes.size() + 64), JPEG_OK);
  EXPECT_LT(jpeg.size(), p.bytes.size());
}

TEST(JpegWrite, FfmpegReadsWhatWeWrite) {
  PeerPrograms peer;
  if (std::system("ffmpeg -hide_banner -loglevel quiet -version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
  }
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{704, 576}, {178, 100}, {98, 51}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const BgrPicture p = MakePattern(w, h);
    std::vector<uint8_t> jpeg;
    ASSERT_EQ(Encode(p, &jpeg, p.bytes.size() + 64 + 1024), JPEG_OK);
    peer.Write("snap.jpg", jpeg);
    ASSERT_TRUE(peer.Run("-i " + peer.Arg("snap.jpg") + " -f rawvideo -pix_fmt bgr24 " + peer.Arg("snap.bgr")));
    // ffprobe's stream report must name the Baseline profile and full-range 4:2:0 pixels.
    ASSERT_EQ(std::system(("ffprobe -v error -show_streams " + peer.Arg("snap.jpg") + " > " + peer.Arg("probe")).c_str()),
              0);
    const std::vector<uint8_t> probe = peer.Read("probe");
    const std::string text(probe.begin(), probe.end());
    EXPECT_NE(text.find("profile=Baseline"), std::string::npos) << text;
    EXPECT_NE(text.find("pix_fmt=yuvj420p"), std::string::npos) << text;
    BgrPicture ff{w, h, peer.Read("snap.bgr")};
    // ffmpeg's raw output must be exactly width x height x 3 bytes before comparing.
    ASSERT_EQ(ff.bytes.size(), p.bytes.size());
    EXPECT_GE(Psnr(p, ff), 30.0);
  }
}

TEST(JpegWrite, SmallSizesAndPaddedRows) {
  // Tiny sides, and sides that are not multiples of the 16-pixel 4:2:0 block.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1, 1}, {2, 3}, {15, 17}, {854, 2}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const BgrPicture p = MakePattern(w, h);
    // The same picture with 5 bytes after each row encodes to the same JPEG.
    std::vector<uint8_t> padded;
    // Each row is its w * 3 picture bytes and then five 0xEE bytes; with rowPadding 5 the writer
    // must skip them, and the JPEG must equal the unpadded one byte for byte.
    for (uint32_t y = 0; y < h; ++y) {
      padded.insert(padded.end(), p.Pixel(0, y), p.Pixel(0, y) + w * 3);
      padded.insert(padded.end(), 5, 0xEE);
    }
    std::vector<uint8_t> plain, withPadding(4096 + w * h * 3);
    ASSERT_EQ(Encode(p, &plain, 4096 + w * h * 3), JPEG_OK);
    Record rec;
    JpegPictureRecord& r = rec.r;
    r.pixels = padded.data();
    r.pixelWidth = w;
    r.pixelHeight = h;
    r.rowPadding = 5;
    r.jpegBuffer = withPadding.data();
    r.jpegBufferSize = static_cast<uint32_t>(withPadding.size());
    r.jpegWidth = w;
    r.jpegHeight = h;
    ASSERT_EQ(JpegWriteImage(&r, JPEG_WRITE_WHOLE_IMAGE_TO_MEMORY), JPEG_OK);  // the defaults do the rest
    withPadding.resize(r.jpegSize);
    EXPECT_EQ(withPadding, plain);
  }
}

TEST(JpegWrite, FullBufferFailsAndTheRecordWorksOn) {
  const BgrPicture p = MakePattern(320, 240);
  std::vector<uint8_t> whole;
  ASSERT_EQ(Encode(p, &whole, p.bytes.size() + 64), JPEG_OK);
  // Capacities of 1, 600 and one byte short of the real size each fail with JPEG_ERR_BUFFER_FULL
  // and leave no output.
  for (size_t capacity : {size_t{1}, size_t{600}, whole.size() - 1}) {
    std::vector<uint8_t> cut;
    EXPECT_EQ(Encode(p, &cut, capacity), JPEG_ERR_BUFFER_FULL) << capacity;
    EXPECT_TRUE(cut.empty());
  }
  std::vector<uint8_t> exact;
  // Exactly the needed size succeeds and gives identical bytes, so the output does not depend on
  // the capacity.
  EXPECT_EQ(Encode(p, &exact, whole.size()), JPEG_OK);
  EXPECT_EQ(exact, whole);

  // One record: a full buffer, then the same picture into a big one.
  Record rec;
  JpegPictureRecord& r = rec.r;
  std::vector<uint8_t> out(whole.size() + 100);
  r.pixels = const_cast<uint8_t*>(p.bytes.data());
  r.pixelWidth = r.jpegWidth = p.width;
  r.pixelHeight = r.jpegHeight = p.height;
  r.jpegBuffer = out.data();
  r.jpegBufferSize = 100;
  EXPECT_EQ(JpegWriteImage(&r, JPEG_WRITE_WHOLE_IMAGE_TO_MEMORY), JPEG_ERR_BUFFER_FULL);
  // A failed write reports zero bytes; the same record then writes the full picture, byte for byte
  // the same as a fresh one.
  EXPECT_EQ(r.jpegSize, 0u);
  r.jpegBufferSize = static_cast<uint32_t>(out.size());
  ASSERT_EQ(JpegWriteImage(&r, JPEG_WRITE_WHOLE_IMAGE_TO_MEMORY), JPEG_OK);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + r.jpegSize), whole);
}

TEST(JpegWrite, RefusesWhatItCannotWrite) {
  const BgrPicture p = MakePattern(8, 8);
  std::vector<uint8_t> out(4096);
  // Starts from a valid 8x8 write, which succeeds, and applies one change to it.
  auto attempt = [&](auto change) {
    Record rec;
    JpegPictureRecord& r = rec.r;
    r.pixels = const_cast<uint8_t*>(p.bytes.data());
    r.pixelWidth = r.jpegWidth = 8;
    r.pixelHeight = r.jpegHeight = 8;
    r.jpegBuffer = out.data();
    r.jpegBufferSize = 4096;
    change(r);
    return JpegWriteImage(&r, JPEG_WRITE_WHOLE_IMAGE_TO_MEMORY);
  };
  EXPECT_EQ(attempt([](JpegPictureRecord&) {}), JPEG_OK);
  EXPECT_EQ(attempt([](JpegPictureRecord& r) { r.pixels = nullptr; }), JPEG_ERR_ARGUMENT);
  EXPECT_EQ(attempt([](JpegPictureRecord& r) { r.pixelWidth = 0; }), JPEG_ERR_ARGUMENT);
  // 70000 on both sides is refused even though the two agree.
  EXPECT_EQ(attempt([](JpegPictureRecord& r) { r.pixelWidth = r.jpegWidth = 70000; }), JPEG_ERR_ARGUMENT);
  // A JPEG width that differs from the pixel width is refused.
  EXPECT_EQ(attempt([](JpegPictureRecord& r) { r.jpegWidth = 16; }), JPEG_ERR_ARGUMENT);
  EXPECT_EQ(attempt([](JpegPictureRecord& r) { r.pixelChannels = 4; }), JPEG_ERR_ARGUMENT);
  EXPECT_EQ(attempt([](JpegPictureRecord& r) { r.quality = 0; }), JPEG_ERR_ARGUMENT);
  EXPECT_EQ(attempt([](JpegPictureRecord& r) { r.quality = 101; }), JPEG_ERR_ARGUMENT);
  // A file name is refused for a write to memory.
  EXPECT_EQ(attempt([](JpegPictureRecord& r) { r.jpegFile = "x.jpg"; }), JPEG_ERR_ARGUMENT);
  EXPECT_EQ(attempt([](JpegPictureRecord& r) { r.jpegBuffer = nullptr; }), JPEG_ERR_ARGUMENT);
  EXPECT_EQ(attempt([](JpegPictureRecord& r) { r.jpegBufferSize = 0; }), JPEG_ERR_ARGUMENT);

  // A zeroed record that was never initialised: write and read give JPEG_ERR_NOT_READY, and
  // freeing it returns JPEG_OK.
  JpegPictureRecord never{};
  EXPECT_EQ(JpegWriteImage(&never, JPEG_WRITE_WHOLE_IMAGE_TO_MEMORY), JPEG_ERR_NOT_READY);
  EXPECT_EQ(JpegReadImage(&never, JPEG_READ_PARAMS_FROM_MEMORY), JPEG_ERR_NOT_READY);
  EXPECT_EQ(JpegFreeProperties(&never), JPEG_OK);
  Record rec;
  // Each function refuses the other's mode constant.
  EXPECT_EQ(JpegWriteImage(&rec.r, JPEG_READ_PARAMS_FROM_MEMORY), JPEG_ERR_ARGUMENT);
  EXPECT_EQ(JpegReadImage(&rec.r, JPEG_WRITE_WHOLE_IMAGE_TO_MEMORY), JPEG_ERR_ARGUMENT);
  EXPECT_EQ(JpegInitProperties(nullptr), JPEG_ERR_ARGUMENT);
}

TEST(JpegRead, FfmpegPicturesMatchFfmpegsDecode) {
  PeerPrograms peer;
  if (std::system("ffmpeg -hide_banner -loglevel quiet -version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
  }
  struct Case {
    uint32_t w, h;
    const char* pixFmt;
  };
  // Three chroma layouts, 4:2:0, 4:2:2 and 4:4:4, written by ffmpeg at -q:v 2.
  for (const Case& c : {Case{352, 288, "yuvj420p"}, Case{178, 101, "yuvj422p"}, Case{64, 48, "yuvj444p"}}) {
    SCOPED_TRACE(c.pixFmt);
    const BgrPicture p = MakePattern(c.w, c.h);
    peer.Write("in.bgr", p.bytes);
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    ASSERT_TRUE(peer.Run("-f rawvideo -pix_fmt bgr24 -s " + size + " -i " + peer.Arg("in.bgr") + " -pix_fmt " +
                         c.pixFmt + " -q:v 2 " + peer.Arg("in.jpg")));
    ASSERT_TRUE(peer.Run("-i " + peer.Arg("in.jpg") + " -f rawvideo -pix_fmt bgr24 " + peer.Arg("ff.bgr")));
    const std::vector<uint8_t> jpeg = peer.Read("in.jpg");
    BgrPicture ours;
    uint32_t components = 0;
    ASSERT_EQ(Decode(jpeg, &ours, &components), JPEG_OK);
    EXPECT_EQ(components, 3u);
    ASSERT_EQ(ours.width, c.w);
    ASSERT_EQ(ours.height, c.h);
    // Against ffmpeg's own decode at least 40 dB, so the two decoders nearly agree; against the
    // pattern the looser 30 dB covers encoding loss.
    EXPECT_GE(Psnr(ours, BgrPicture{c.w, c.h, peer.Read("ff.bgr")}), 40.0);
    EXPECT_GE(Psnr(ours, p), 30.0);
  }
}

TEST(JpegRead, GreyReadsAsGreyRows) {
  const BgrPicture p = MakePattern(90, 61, true);
  BgrPicture ours;
  uint32_t components = 0;
  ASSERT_EQ(Decode(GreyJpeg(p), &ours, &components), JPEG_OK);
  // A grey JPEG has one component, and each BGR pixel read from it repeats one value three times.
  EXPECT_EQ(components, 1u);
  EXPECT_GE(Psnr(ours, p), 35.0);
  for (size_t i = 0; i < ours.bytes.size(); i += 3) {
    ASSERT_TRUE(ours.bytes[i] == ours.bytes[i + 1] && ours.bytes[i] == ours.bytes[i + 2]) << i;
  }
}

TEST(JpegRead, OtherComponentCountsAreNotConvertedIntoThreeChannels) {
  const std::vector<uint8_t> jpeg = CmykJpeg(24, 16);
  Record rec;
  JpegPictureRecord& r = rec.r;
  r.jpegBuffer = const_cast<uint8_t*>(jpeg.data());
  r.jpegSize = static_cast<uint32_t>(jpeg.size());
  // The parameters of a four-component JPEG can be read, with its colour reported as
  // JPEG_COLOR_OTHER.
  ASSERT_EQ(JpegReadImage(&r, JPEG_READ_PARAMS_FROM_MEMORY), JPEG_OK);
  EXPECT_EQ(r.jpegWidth, 24u);
  EXPECT_EQ(r.jpegHeight, 16u);
  EXPECT_EQ(r.jpegChannels, 4u);
  EXPECT_EQ(r.jpegColor, JPEG_COLOR_OTHER);

  // Three bytes a pixel with no conversion: refused before a byte is written.
  std::vector<uint8_t> pixels(24 * 16 * 3, 0x5A);
  r.pixels = pixels.data();
  r.pixelWidth = 24;
  r.pixelHeight = 16;
  r.pixelChannels = 3;
  r.pixelColor = JPEG_COLOR_OTHER;
  // Three output channels cannot hold four components: JPEG_ERR_MISMATCH.
  EXPECT_EQ(JpegReadImage(&r, JPEG_READ_WHOLE_IMAGE_FROM_MEMORY), JPEG_ERR_MISMATCH);
  r.pixelColor = JPEG_COLOR_BGR;
  r.jpegColor = JPEG_COLOR_YCBCR;
  // Claiming YCbCr to BGR conversion also fails, and the 0x5A fill shows that neither call wrote a
  // byte.
  EXPECT_NE(JpegReadImage(&r, JPEG_READ_WHOLE_IMAGE_FROM_MEMORY), JPEG_OK);
  EXPECT_EQ(pixels, std::vector<uint8_t>(24 * 16 * 3, 0x5A));

  // Four bytes a pixel, as stored.
  std::vector<uint8_t> four(24 * 16 * 4);
  r.pixels = four.data();
  r.pixelChannels = 4;
  r.pixelColor = JPEG_COLOR_OTHER;
  r.jpegColor = JPEG_COLOR_OTHER;
  // With four channels and no conversion on either side the components are read as stored.
  EXPECT_EQ(JpegReadImage(&r, JPEG_READ_WHOLE_IMAGE_FROM_MEMORY), JPEG_OK);
}

TEST(JpegRead, PixelSideThatDoesNotFitIsRefused) {
  const BgrPicture p = MakePattern(40, 30);
  std::vector<uint8_t> jpeg;
  ASSERT_EQ(Encode(p, &jpeg, 100000), JPEG_OK);
  struct Case {
    uint32_t w, h, channels;
  };
  // Each shape differs from the JPEG's 40x30 with 3 channels; 80x15 has the same 1200 pixels and
  // byte count yet is still refused, so the sides and not just the size must match.
  for (const Case& c : {Case{39, 30, 3}, Case{40, 31, 3}, Case{40, 30, 4}, Case{80, 15, 3}}) {
    std::vector<uint8_t> pixels(static_cast<size_t>(c.w) * c.h * c.channels, 0x33);
    Record rec;
    JpegPictureRecord& r = rec.r;
    r.jpegBuffer = jpeg.data();
    r.jpegSize = static_cast<uint32_t>(jpeg.size());
    r.pixels = pixels.data();
    r.pixelWidth = c.w;
    r.pixelHeight = c.h;
    r.pixelChannels = c.channels;
    EXPECT_EQ(JpegReadImage(&r, JPEG_READ_WHOLE_IMAGE_FROM_MEMORY), JPEG_ERR_MISMATCH);
    // A refused read writes nothing.
    EXPECT_EQ(pixels, std::vector<uint8_t>(pixels.size(), 0x33));
  }
  // Padded output rows leave the padding alone.
  Record rec;
  JpegPictureRecord& r = rec.r;
  // Rows of 40 * 3 + 2 = 122 bytes; the two padding bytes of each must keep their 0x77.
  std::vector<uint8_t> padded(30 * (40 * 3 + 2), 0x77);
  r.jpegBuffer = jpeg.data();
  r.jpegSize = static_cast<uint32_t>(jpeg.size());
  r.pixels = padded.data();
  r.pixelWidth = 40;
  r.pixelHeight = 30;
  r.rowPadding = 2;
  ASSERT_EQ(JpegReadImage(&r, JPEG_READ_WHOLE_IMAGE_FROM_MEMORY), JPEG_OK);
  BgrPicture plain;
  ASSERT_EQ(Decode(jpeg, &plain), JPEG_OK);
  for (uint32_t y = 0; y < 30; ++y) {
    const uint8_t* row = padded.data() + y * (40 * 3 + 2);
    EXPECT_TRUE(std::equal(row, row + 120, plain.Pixel(0, y)));
    EXPECT_EQ(row[120], 0x77);
    EXPECT_EQ(row[121], 0x77);
  }
}

TEST(JpegRead, DamagedDataEndsTheCallQuietly) {
  const BgrPicture p = MakePattern(64, 48);
  std::vector<uint8_t> jpeg;
  ASSERT_EQ(Encode(p, &jpeg, 100000), JPEG_OK);

  // Both streams are captured to check that damaged data prints nothing.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // Cut at every length: a header cut short fails, a cut in the scan decodes
  // what is there.
  Record rec;  // one record throughout: every failure leaves it usable
  JpegPictureRecord& r = rec.r;
  std::vector<uint8_t> pixels(64 * 48 * 3);
  int failed = 0, decoded = 0;
  // Every prefix from 1 byte to the whole file; each either decodes or fails with JPEG_ERR_DATA,
  // and both outcomes must happen more than 100 times.
  for (size_t n = 1; n <= jpeg.size(); ++n) {
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + n);
    r.jpegBuffer = cut.data();
    r.jpegSize = static_cast<uint32_t>(n);
    r.jpegColor = JPEG_COLOR_YCBCR;
    r.pixels = pixels.data();
    r.pixelWidth = 64;
    r.pixelHeight = 48;
    const int result = JpegReadImage(&r, JPEG_READ_WHOLE_IMAGE_FROM_MEMORY);
    (result == JPEG_OK ? decoded : failed)++;
    if (result != JPEG_OK) {
      EXPECT_EQ(result, JPEG_ERR_DATA) << n;
    }
  }
  EXPECT_GT(failed, 100);
  EXPECT_GT(decoded, 100);

  // Flipped bytes anywhere.
  for (size_t i = 0; i < jpeg.size(); i += 7) {
    std::vector<uint8_t> bad = jpeg;
    // Every seventh byte is flipped with 0xA5; the whole picture is read only when the header
    // still gives 64x48 with three components, so the pixel buffer fits, and only a return is
    // required.
    bad[i] ^= 0xA5;
    r.jpegBuffer = bad.data();
    r.jpegSize = static_cast<uint32_t>(bad.size());
    if (JpegReadImage(&r, JPEG_READ_PARAMS_FROM_MEMORY) == JPEG_OK && r.jpegWidth == 64 && r.jpegHeight == 48 &&
        r.jpegChannels == 3) {
      JpegReadImage(&r, JPEG_READ_WHOLE_IMAGE_FROM_MEMORY);
    }
  }
  std::vector<uint8_t> garbage(1000, 0x42);
  r.jpegBuffer = garbage.data();
  r.jpegSize = 1000;
  // Bytes that are not a JPEG give JPEG_ERR_DATA; a size of 0 is an argument error.
  EXPECT_EQ(JpegReadImage(&r, JPEG_READ_PARAMS_FROM_MEMORY), JPEG_ERR_DATA);
  r.jpegSize = 0;
  EXPECT_EQ(JpegReadImage(&r, JPEG_READ_PARAMS_FROM_MEMORY), JPEG_ERR_ARGUMENT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // And the record still decodes a good picture.
  BgrPicture back;
  r.jpegBuffer = jpeg.data();
  r.jpegSize = static_cast<uint32_t>(jpeg.size());
  r.pixels = pixels.data();
  // After all those failures the same record decodes the good JPEG to within 30 dB.
  ASSERT_EQ(JpegReadImage(&r, JPEG_READ_WHOLE_IMAGE_FROM_MEMORY), JPEG_OK);
  EXPECT_GE(Psnr(pixels.data(), p.bytes.data(), pixels.size()), 30.0);
}

TEST(JpegRecord, FreeTwiceAndInitAgain) {
  JpegPictureRecord r{};
  ASSERT_EQ(JpegInitProperties(&r), JPEG_OK);
  // Init sets quality 75, three BGR pixel channels and YCbCr 4:2:0 output, and creates a session.
  EXPECT_EQ(r.quality, 75u);
  EXPECT_EQ(r.pixelChannels, 3u);
  EXPECT_EQ(r.pixelColor, JPEG_COLOR_BGR);
  EXPECT_EQ(r.jpegColor, JPEG_COLOR_YCBCR);
  EXPECT_EQ(r.jpegSubsampling, JPEG_SUBSAMPLE_420);
  EXPECT_NE(r.session, nullptr);
  EXPECT_EQ(JpegFreeProperties(&r), JPEG_OK);
  // Freeing clears the session, so a second free returns JPEG_OK and the record can be initialised
  // again.
  EXPECT_EQ(r.session, nullptr);
  EXPECT_EQ(JpegFreeProperties(&r), JPEG_OK);
  ASSERT_EQ(JpegInitProperties(&r), JPEG_OK);
  EXPECT_EQ(JpegFreeProperties(&r), JPEG_OK);
}

}  // namespace
}  // namespace zorv::test
