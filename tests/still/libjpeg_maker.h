// JPEGs that ffmpeg does not write, made with libjpeg itself: one-component
// grey pictures and four-component (CMYK) ones.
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

}  // namespace zorv::test
