// Snapshots of a player's last decoded picture: BMP file images byte for byte
// (and as ffmpeg reads them), JPEGs as libjpeg-turbo reads them, and the
// buffers they lie in.
#include <gtest/gtest.h>

#include <cstdio>  // before jpeglib.h, which uses FILE and size_t
#include <jpeglib.h>

#include <cmath>
#include <cstdlib>

#include "audio/peer_programs.h"
#include "colour_conversion.h"
#include "player_fixture.h"
#include "still/bgr_picture.h"

namespace {

using namespace zorv::test;
using zorv::StoreLE16;
using zorv::StoreLE32;

// A player that has decoded and shown the first picture of a fixture.
class Snapshot : public FakePlayerTest {
 protected:
  // Sets play state 0 so the frame is only queued, then state 2, after which exactly one picture
  // must have been shown and match the fixture's first decoded picture by MD5; every snapshot test
  // builds on this single shown picture.
  void ShowFirstPicture(const H264Fixture& f) {
    ASSERT_FALSE(f.frames.empty());
    ASSERT_EQ(p_.player->SetPlayState(0), 0);
    ASSERT_EQ(In(f.frames[0]), 0);
    ASSERT_EQ(p_.player->SetPlayState(2), 0);
    ASSERT_EQ(p_.ShownSoFar().size(), 1u);
    ASSERT_EQ(p_.ShownSoFar()[0].md5, f.pictures[0].md5);
  }
  // Calls CaptureOnePicture with seeded outputs and checks that a failing call clears them to null
  // and 0; on success it copies `length` bytes into `image`, and `at` gets the returned pointer
  // either way so tests can compare buffer addresses.
  int32_t Capture(uint32_t format, Bytes* image = nullptr, uint8_t** at = nullptr) {
    uint8_t* buffer = reinterpret_cast<uint8_t*>(this);  // anything but null
    // A non-null pointer and a non-zero length make the failure checks below meaningful: they pass
    // only if the call reset both outputs.
    uint32_t length = 7;
    const int32_t result = p_.player->CaptureOnePicture(&buffer, &length, format);
    if (result != 0) {
      EXPECT_EQ(buffer, nullptr);
      EXPECT_EQ(length, 0u);
    } else if (image != nullptr) {
      image->assign(buffer, buffer + length);
    }
    if (at != nullptr) *at = buffer;
    return result;
  }
};

// The picture's blue, green, red rows, as the colour conversion gives them.
BgrPicture ConvertedRows(const H264Fixture& f) {
  // Decodes the fixture's first frame with a decoder of its own, checks it against the fixture's
  // MD5, and converts the I420 planes into tightly packed blue, green, red rows.
  void* decoder = nullptr;
  EXPECT_EQ(ZORV_VideoDec_Init(&decoder), 0);
  ZORV_VIDEO_PICTURE p{};
  EXPECT_EQ(ZORV_VideoDec_Decode(decoder, f.frames[0].data(), static_cast<int32_t>(f.frames[0].size()), &p), 0);
  EXPECT_EQ(Md5Hex(p.data, p.size), f.pictures[0].md5);
  BgrPicture rows{p.width, p.height, Bytes(size_t{p.width} * p.height * 3)};
  const uint8_t* y = p.data;
  // The U plane follows width*height luma bytes and V follows a width/2 by height/2 U plane: at
  // 704x576, U starts at 405504 and V at 405504 + 352*288 = 506880.
  const uint8_t* u = y + size_t{p.width} * p.height;
  const uint8_t* v = u + size_t{p.width} / 2 * (p.height / 2);
  Yuv420ToRgb24Scalar(rows.bytes.data(), p.width * 3, y, u, v, p.width, p.width / 2, p.width, p.height);
  // The rows hold their own bytes, so the decoder can be released before they are returned.
  ZORV_VideoDec_Release(decoder);
  return rows;
}

// A top-down 24-bit BMP of the rows, each padded to 4 bytes.
Bytes ExpectedBmp(const BgrPicture& rows) {
  // `padded` rounds each row up to a multiple of 4 bytes: width 178 gives 534 bytes padded to 536,
  // width 704 gives 2112, which needs no padding.
  const size_t row = size_t{rows.width} * 3, padded = (row + 3) & ~size_t{3};
  // 54 bytes are the 14-byte file header plus the 40-byte info header; zero filling leaves every
  // field not stored below, and each row's padding bytes, at zero.
  Bytes b(54 + padded * rows.height, 0);
  b[0] = 'B';
  b[1] = 'M';
  StoreLE32(&b[2], static_cast<uint32_t>(b.size()));
  StoreLE32(&b[10], 54);
  StoreLE32(&b[14], 40);
  StoreLE32(&b[18], rows.width);
  // A negative height marks a top-down BMP, so picture row y lands at offset 54 + y*padded without
  // flipping.
  StoreLE32(&b[22], static_cast<uint32_t>(-static_cast<int32_t>(rows.height)));
  StoreLE16(&b[26], 1);
  StoreLE16(&b[28], 24);
  // Offsets 38 and 42 hold the horizontal and vertical resolution in pixels per metre.
  StoreLE32(&b[38], 2834);
  StoreLE32(&b[42], 2834);
  // Only `row` bytes are copied per line, so the padding between rows stays zero.
  for (uint32_t y = 0; y < rows.height; ++y) std::copy_n(rows.Pixel(0, y), row, &b[54 + y * padded]);
  return b;
}

// Runs the BMP test once per fixture named in the instantiation below.
class Fixtures : public Snapshot, public ::testing::WithParamInterface<const char*> {};

// Checks the snapshot byte for byte against ExpectedBmp, then has ffmpeg decode it to raw bgr24,
// which has no row padding and runs top-down, so the result must equal the converted rows exactly.
TEST_P(Fixtures, ABmpSnapshotIsTheConvertedPictureByteForByteAndFfmpegReadsItBack) {
  const H264Fixture f = LoadH264Fixture(GetParam());
  ShowFirstPicture(f);
  const BgrPicture rows = ConvertedRows(f);
  Bytes bmp;
  ASSERT_EQ(Capture(0, &bmp), 0);
  ASSERT_EQ(bmp, ExpectedBmp(rows));
  // Only when the width is a multiple of 4 does the file size equal the header plus the unpadded
  // pixel bytes.
  if (rows.width % 4 == 0) {
    EXPECT_EQ(bmp.size(), 54 + rows.bytes.size()) << "rows without padding";
  }

  PeerPrograms peer;
  // With ffmpeg absent the test is skipped after the byte-for-byte check has already passed.
  if (std::system("ffmpeg -hide_banner -loglevel quiet -version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
  }
  peer.Write("snap.bmp", bmp);
  ASSERT_TRUE(peer.Run("-i " + peer.Arg("snap.bmp") + " -f rawvideo -pix_fmt bgr24 " + peer.Arg("snap.bgr")));
  EXPECT_EQ(peer.Read("snap.bgr"), rows.bytes);
}

INSTANTIATE_TEST_SUITE_P(Widths, Fixtures, ::testing::Values("d1", "w178", "w854"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// What libjpeg-turbo makes of a JPEG: its frame marker, sampling and rows.
struct ReadJpeg {
  // Stays 0 when no frame marker is found before the scan.
  int frameMarker = 0;  // 0xC0 baseline
  // One horizontal, vertical sampling factor pair per component, in header order.
  std::vector<std::pair<int, int>> sampling;
  BgrPicture rows;
};

// Walks the marker segments from offset 2, just past SOI: each starts 0xFF, a marker byte, then a
// big-endian length that counts itself, so the next starts 2 + length further on (a 16-byte
// segment at 2 puts the next at 20); the walk stops at SOS, at a byte that is not 0xFF, or with
// fewer than 4 bytes left.
ReadJpeg ReadWithLibjpeg(const Bytes& jpeg) {
  ReadJpeg out;
  // The frame marker: the first SOFn segment before the scan.
  for (size_t i = 2; i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA;
       i += 2 + (size_t{jpeg[i + 2]} << 8 | jpeg[i + 3])) {
    const int m = jpeg[i + 1];
    // 0xC4, 0xC8 and 0xCC lie in the range but are not frame markers; only the first real one is
    // kept.
    if (out.frameMarker == 0 && m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) out.frameMarker = m;
  }
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  // When the header does not read, sampling and rows stay empty and the caller's comparisons fail
  // on them.
  if (jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK) {
    for (int c = 0; c < d.num_components; ++c) {
      out.sampling.push_back({d.comp_info[c].h_samp_factor, d.comp_info[c].v_samp_factor});
    }
    // Asks libjpeg-turbo for blue, green, red byte order, the same layout as BgrPicture, so the
    // PSNR compares like with like.
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    out.rows = {d.output_width, d.output_height, Bytes(size_t{d.output_width} * d.output_height * 3)};
    // output_scanline advances by one with each row read, so each row is decoded straight into its
    // place in `rows`.
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = out.rows.Pixel(0, d.output_scanline);
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
  }
  jpeg_destroy_decompress(&d);
  return out;
}

// The JPEG must be more than 1000 bytes and no larger than the raw 704x576 24-bit pixels plus 64
// bytes, use a baseline frame with 2x2 luma and 1x1 chroma sampling, and reach at least 30 dB PSNR
// against the converted rows.
TEST_F(Snapshot, AJpegSnapshotIsBaseline420AndCloseToTheBmp) {
  const H264Fixture f = LoadH264Fixture("d1");
  ShowFirstPicture(f);
  Bytes jpeg;
  ASSERT_EQ(Capture(1, &jpeg), 0);
  ASSERT_GT(jpeg.size(), 1000u);
  EXPECT_LE(jpeg.size(), 704u * 576 * 3 + 64);
  const ReadJpeg read = ReadWithLibjpeg(jpeg);
  EXPECT_EQ(read.frameMarker, 0xC0);
  EXPECT_EQ(read.sampling, (std::vector<std::pair<int, int>>{{2, 2}, {1, 1}, {1, 1}}));
  const BgrPicture rows = ConvertedRows(f);
  ASSERT_EQ(read.rows.width, rows.width);
  ASSERT_EQ(read.rows.height, rows.height);
  const double psnr = Psnr(read.rows, rows);
  std::printf("JPEG snapshot of the 704x576 fixture: %zu bytes, PSNR %.2f dB against the BMP's pixels\n",
              jpeg.size(), psnr);
  EXPECT_GE(psnr, 30.0);
}

// Both formats fail with -1 before anything has been shown, and Capture checks that the outputs
// were cleared.
TEST_F(Snapshot, BeforeAnyPictureThereIsNone) {
  EXPECT_EQ(Capture(0), -1);
  EXPECT_EQ(Capture(1), -1);
  // A frame queued but not yet decoded is no picture either.
  ASSERT_EQ(p_.player->SetPlayState(0), 0);
  ASSERT_EQ(In(LoadH264Fixture("cif").frames[0]), 0);
  EXPECT_EQ(Capture(0), -1);
}

// Formats other than 0 and 1 give -1, while null output pointers give ZORV_ERR_INVALID_ARG; a BMP
// capture afterwards must still succeed.
TEST_F(Snapshot, AnotherFormatGivesNothingAndNullOutputsAreRefused) {
  ShowFirstPicture(LoadH264Fixture("cif"));
  EXPECT_EQ(Capture(2), -1);
  EXPECT_EQ(Capture(0xFFFFFFFF), -1);
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(p_.player->CaptureOnePicture(nullptr, &length, 0), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(p_.player->CaptureOnePicture(&buffer, nullptr, 0), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(Capture(0), 0) << "the player snapshots on";
}

// Same-size captures of one format return the same buffer, BMP and JPEG have separate buffers, and
// a JPEG taken between two BMPs leaves the BMP bytes unchanged.
TEST_F(Snapshot, SnapshotsOfOneSizeReuseTheirBuffersAndALargerPictureGrowsThem) {
  const H264Fixture cif = LoadH264Fixture("cif");
  ShowFirstPicture(cif);
  uint8_t *bmp1 = nullptr, *bmp2 = nullptr, *jpeg1 = nullptr, *jpeg2 = nullptr;
  Bytes first, second;
  ASSERT_EQ(Capture(0, &first, &bmp1), 0);
  ASSERT_EQ(Capture(1, nullptr, &jpeg1), 0);
  ASSERT_EQ(Capture(0, &second, &bmp2), 0);
  ASSERT_EQ(Capture(1, nullptr, &jpeg2), 0);
  EXPECT_EQ(bmp1, bmp2);
  EXPECT_EQ(jpeg1, jpeg2);
  EXPECT_NE(bmp1, jpeg1);
  EXPECT_EQ(first, second) << "a JPEG in between leaves the next BMP whole";
  // The next picture of the player is larger: the buffers grow to hold it.
  ASSERT_EQ(In(LoadH264Fixture("d1").frames[0]), 0);
  ASSERT_EQ(p_.player->SetPlayState(2), 0);
  Bytes large;
  ASSERT_EQ(Capture(0, &large), 0);
  // 704 pixels make 2112-byte rows with no padding, so the BMP is 54 + 1216512 = 1216566 bytes.
  EXPECT_EQ(large.size(), 54u + 704 * 576 * 3);
  ASSERT_EQ(Capture(1), 0);
}

// After Close a capture fails, and Capture checks that both outputs were reset.
TEST_F(Snapshot, ClosingThePlayerFreesTheBuffersAndLeavesNoPicture) {
  ShowFirstPicture(LoadH264Fixture("cif"));
  ASSERT_EQ(Capture(1), 0);
  p_.player->Close();
  EXPECT_EQ(Capture(0), -1);
}

}  // namespace
