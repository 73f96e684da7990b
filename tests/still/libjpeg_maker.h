// JPEGs that ffmpeg does not write, made with libjpeg itself: one-component
// grey pictures and four-component (CMYK) ones; and libjpeg's own decode of a
// JPEG, to compare with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>  // before jpeglib.h, which uses FILE and size_t
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "still/bgr_picture.h"

namespace zorv::test {

// The rows (components bytes a pixel) as a JPEG of quality 90.
inline std::vector<uint8_t> LibjpegEncode(uint32_t w, uint32_t h, int components, J_COLOR_SPACE space,
                                          const std::vector<uint8_t>& rows, bool progressive = false) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  for (uint32_t y = 0; y < h; ++y) {
    JSAMPROW r = const_cast<uint8_t*>(rows.data()) + static_cast<size_t>(y) * w * components;
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// The blue channel of a grey pattern (MakePattern(w, h, true)) as a grey JPEG.
inline std::vector<uint8_t> GreyJpeg(const BgrPicture& p) {
  std::vector<uint8_t> grey(static_cast<size_t>(p.width) * p.height);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = p.bytes[i * 3];
  return LibjpegEncode(p.width, p.height, 1, JCS_GRAYSCALE, grey);
}

inline std::vector<uint8_t> CmykJpeg(uint32_t w, uint32_t h) {
  std::vector<uint8_t> rows(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 7 + i / (w * 4) * 3);
  return LibjpegEncode(w, h, 4, JCS_CMYK, rows);
}

// libjpeg-turbo's decode of a colour JPEG with its default settings, as blue,
// green, red rows; empty when it is no JPEG of three components.
inline BgrPicture LibjpegDecodeBgr(const std::vector<uint8_t>& jpeg) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  BgrPicture p;
  if (jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK && d.num_components == 3) {
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    p = {d.output_width, d.output_height, std::vector<uint8_t>(size_t{d.output_width} * d.output_height * 3)};
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = p.bytes.data() + static_cast<size_t>(d.output_scanline) * d.output_width * 3;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
  }
  jpeg_destroy_decompress(&d);
  return p;
}

}  // namespace zorv::test
