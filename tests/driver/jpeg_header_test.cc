// The JFIF header the driver puts in front of the chip's data, against the
// header libjpeg-turbo itself writes for the same picture size and tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "driver/snapshot/jpeg_header.h"
// After the driver's headers: libjpeg defines TRUE and FALSE as macros.
#include <jpeglib.h>

namespace capdrv {
namespace {

// The quality-75 tables of libjpeg, scaled by q / 16 and held to 1-255, in
// natural order.
std::vector<unsigned> ScaledTable(int table, ULONG q) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  cinfo.in_color_space = JCS_YCbCr;
  cinfo.input_components = 3;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 75, TRUE);
  std::vector<unsigned> out;
  for (int i = 0; i < DCTSIZE2; ++i) {
    unsigned long v = (cinfo.quant_tbl_ptrs[table]->quantval[i] * static_cast<unsigned long>(q) + 8) / 16;
    out.push_back(static_cast<unsigned>(v < 1 ? 1 : v > 255 ? 255 : v));
  }
  jpeg_destroy_compress(&cinfo);
  return out;
}

// What libjpeg writes before the scan data of a width x height 4:2:0 picture
// with those tables and its standard Huffman tables.
std::vector<UCHAR> LibjpegHeader(ULONG width, ULONG height, ULONG q) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);
  for (int t = 0; t < 2; ++t) {
    std::vector<unsigned> table = ScaledTable(t, q);
    jpeg_add_quant_table(&cinfo, t, table.data(), 100, TRUE);
  }
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<UCHAR> row(width * 3, 128);
  JSAMPROW rows[1] = {row.data()};
  while (cinfo.next_scanline < cinfo.image_height) jpeg_write_scanlines(&cinfo, rows, 1);
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<UCHAR> header(out, out + (size < kJpegHeaderBytes ? size : kJpegHeaderBytes));
  std::free(out);
  return header;
}

TEST(JpegHeader, IsLibjpegsOwnHeaderByteForByte) {
  for (ULONG q : {8u, 16u, 32u}) {
    for (auto [w, h] : {std::pair<ULONG, ULONG>{720, 576}, {352, 240}, {720, 288}}) {
      std::vector<UCHAR> ours(kJpegHeaderBytes + 1, 0xEE);
      BuildJpegHeader(ours.data(), w, h, q);
      EXPECT_EQ(ours[kJpegHeaderBytes], 0xEE) << "623 bytes, no more";
      ours.resize(kJpegHeaderBytes);
      EXPECT_EQ(ours, LibjpegHeader(w, h, q)) << "q " << q << ", " << w << " x " << h;
    }
  }
}

TEST(JpegHeader, QuantisersFollowTheScaleAndStayInOneByte) {
  struct Case {
    ULONG q;
    UCHAR luma0, luma5, chroma0, chroma63;
  };
  // Zigzag 0 and 5 of the luminance table are 8 and 5 at quality 75, the
  // chrominance table starts at 9 and ends at 50.
  const Case cases[] = {
      {16, 8, 5, 9, 50},    {32, 16, 10, 18, 100}, {8, 4, 3, 5, 25},  // halved, rounded by the + 8
      {0, 1, 1, 1, 1},      {1, 1, 1, 1, 3},                          // never 0
      {100, 50, 31, 56, 255}, {0xFFFFFFFF, 255, 255, 255, 255},       // never above 255
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JpegQuantiser(false, 0, c.q), c.luma0) << c.q;
    EXPECT_EQ(JpegQuantiser(false, 5, c.q), c.luma5) << c.q;
    EXPECT_EQ(JpegQuantiser(true, 0, c.q), c.chroma0) << c.q;
    EXPECT_EQ(JpegQuantiser(true, 63, c.q), c.chroma63) << c.q;
  }
}

}  // namespace
}  // namespace capdrv
