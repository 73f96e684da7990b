// Decoding a snapshot with libjpeg-turbo for the tests: the JPEG's own
// geometry and its planes as I420 (raw 4:2:0 data, no colour conversion).
#pragma once

#include <csetjmp>
#include <cstdio>
#include <vector>

#include "h264/test_picture.h"
// After the driver's headers: libjpeg defines TRUE and FALSE as macros.
#include <jpeglib.h>

namespace capdrv::testing {

// Result of DecodeJpeg: ok stays false, with a default picture, whenever libjpeg reports an error
// or the picture's layout is not the accepted one.
struct DecodedJpeg {
  bool ok = false;
  h264test::I420 picture;
};

inline DecodedJpeg DecodeJpeg(const std::vector<uint8_t>& jpeg) {
  struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
  };
  DecodedJpeg out;
  jpeg_decompress_struct cinfo;
  Errors errors;
  cinfo.err = jpeg_std_error(&errors.manager);
  // libjpeg calls error_exit on any fatal error; the jump back to the setjmp below replaces its
  // default exit. The cast from c->err to Errors* holds because the manager is the first member of
  // Errors. Messages are silenced.
  errors.manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<Errors*>(c->err)->jump, 1); };
  errors.manager.output_message = [](j_common_ptr) {};
  jpeg_create_decompress(&cinfo);
  // setjmp returns nonzero only after a longjmp from a later libjpeg call, so every decode error
  // lands here and yields an empty result.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return DecodedJpeg{};
  }
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  // Only three-component pictures whose first component is sampled 2 x 2 are decoded, since the
  // raw reads below take 16 luma rows and 8 chroma rows at a time.
  if (cinfo.num_components != 3 || cinfo.comp_info[0].h_samp_factor != 2 || cinfo.comp_info[0].v_samp_factor != 2) {
    jpeg_destroy_decompress(&cinfo);
    return out;
  }
  // Raw output hands back the stored Y, Cb and Cr planes with no colour conversion or upsampling,
  // but libjpeg then wants whole 16-row bands per read.
  cinfo.raw_data_out = TRUE;
  cinfo.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&cinfo);
  const int w = static_cast<int>(cinfo.output_width);
  const int h = static_cast<int>(cinfo.output_height);
  // Width rounded up to a multiple of 16 for the scratch rows: 720 stays 720, 100 becomes 112. The
  // scratch holds one band: 16 luma rows of pw bytes and 8 rows of pw / 2 for each chroma plane.
  const int pw = (w + 15) / 16 * 16;
  std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(static_cast<size_t>(pw) * 16),
                                    std::vector<uint8_t>(static_cast<size_t>(pw / 2) * 8),
                                    std::vector<uint8_t>(static_cast<size_t>(pw / 2) * 8)};
  out.picture = h264test::I420(w, h);
  while (cinfo.output_scanline < cinfo.output_height) {
    const int y0 = static_cast<int>(cinfo.output_scanline);
    JSAMPROW rows[3][16];
    for (int r = 0; r < 16; ++r) rows[0][r] = planes[0].data() + static_cast<size_t>(r) * pw;
    for (int i = 1; i < 3; ++i) {
      for (int r = 0; r < 8; ++r) rows[i][r] = planes[i].data() + static_cast<size_t>(r) * (pw / 2);
    }
    JSAMPARRAY arrays[3] = {rows[0], rows[1], rows[2]};
    jpeg_read_raw_data(&cinfo, arrays, 16);
    // Only w columns and rows below h are copied, dropping the padding. For h = 100 the last band
    // starts at y0 = 96 and copies rows 96 to 99.
    for (int r = 0; r < 16 && y0 + r < h; ++r) {
      std::copy_n(rows[0][r], w, out.picture.planes[0].begin() + static_cast<size_t>(y0 + r) * w);
    }
    for (int i = 1; i < 3; ++i) {
      // Chroma row y0 / 2 + r, held under h / 2 rows of w / 2 bytes.
      for (int r = 0; r < 8 && y0 / 2 + r < h / 2; ++r) {
        std::copy_n(rows[i][r], w / 2, out.picture.planes[i].begin() + static_cast<size_t>(y0 / 2 + r) * (w / 2));
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  out.ok = true;
  return out;
}

}  // namespace capdrv::testing
