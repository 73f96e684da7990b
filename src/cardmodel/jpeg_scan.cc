/*
 * Compresses an I420 picture into baseline JPEG through libjpeg's raw-data input at 4:2:0 and
 * keeps only what follows the scan header. Each plane is first padded to whole 16-line MCUs,
 * because every raw write consumes 16 luma and 8 chroma rows. The quantisation tables are the
 * quality-75 ones scaled in sixteenths. A library error jumps back through setjmp and yields an
 * empty result. ToGeometry resizes by taking the first source sample of each output pixel's area,
 * and can take the middle 704 columns.
 */
#include "cardmodel/jpeg_scan.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace cardmodel {

namespace {

constexpr int kQuality = 75;
// The 4:2:0 MCU is 16 x 16 luma pixels, and this is also the number of lines passed to each raw
// write.
constexpr int kMcu = 16;

// manager must stay the first member, so that the library's err pointer can be cast back to the
// whole struct in OnError.
struct Errors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Jumps back to the setjmp in CompressJpegScan, which releases everything and returns an empty
// scan.
[[noreturn]] void OnError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1); }
void Silent(j_common_ptr) {}

// The quality-75 tables, scaled by q / 16 and held to 1-255.
void SetChipTables(jpeg_compress_struct* cinfo, uint32_t q) {
  jpeg_set_quality(cinfo, kQuality, TRUE);
  for (int t = 0; t < 2; ++t) {
    unsigned int scaled[DCTSIZE2];
    for (int i = 0; i < DCTSIZE2; ++i) {
      // Rounded to the nearest sixteenth: a quantiser of 16 with q = 8 becomes (128 + 8) / 16 = 8,
      // and q = 16 keeps the tables as they are.
      const uint64_t v = (static_cast<uint64_t>(cinfo->quant_tbl_ptrs[t]->quantval[i]) * q + 8) / 16;
      scaled[i] = static_cast<unsigned int>(v < 1 ? 1 : v > 255 ? 255 : v);
    }
    // A scale of 100 stores the values as given, so the clamp above is the only limit.
    jpeg_add_quant_table(cinfo, t, scaled, 100, TRUE);
  }
}

// A plane padded by repeating its last column and line to whole blocks.
std::vector<uint8_t> PaddedPlane(const uint8_t* plane, int width, int height, int paddedWidth, int paddedHeight) {
  std::vector<uint8_t> out(static_cast<size_t>(paddedWidth) * paddedHeight);
  for (int y = 0; y < paddedHeight; ++y) {
    // Lines past the picture repeat its last line.
    const uint8_t* row = plane + static_cast<size_t>(y < height ? y : height - 1) * width;
    uint8_t* dst = out.data() + static_cast<size_t>(y) * paddedWidth;
    std::memcpy(dst, row, width);
    // Columns past the width repeat the last pixel; when the padded width equals the width nothing
    // is set.
    std::memset(dst + width, row[width - 1], paddedWidth - width);
  }
  return out;
}

// What follows the scan header: the entropy-coded data and the EOI marker.
std::vector<uint8_t> AfterScanHeader(const uint8_t* jpeg, size_t size) {
  // Finds the first SOS marker. Its 2-byte length includes the length field itself, so the entropy
  // data starts at i + 2 + length.
  for (size_t i = 0; i + 3 < size; ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
      const size_t start = i + 2 + (size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
      // A length that runs past the end is not taken, and the search goes on.
      if (start <= size) return std::vector<uint8_t>(jpeg + start, jpeg + size);
    }
  }
  return {};
}

}  // namespace

std::vector<uint8_t> CompressJpegScan(const InputPicture& picture, uint32_t q) {
  // Smaller pictures would give empty chroma planes, so nothing is produced.
  if (picture.width < 2 || picture.height < 2) return {};
  const ConstPicture view = picture.View();
  const int w[3] = {picture.width, picture.width / 2, picture.width / 2};
  const int h[3] = {picture.height, picture.height / 2, picture.height / 2};
  // Rounded up to a multiple of 16: 288 stays 288 and 300 becomes 304.
  const int pw = (picture.width + kMcu - 1) / kMcu * kMcu;
  const int ph = (picture.height + kMcu - 1) / kMcu * kMcu;
  std::vector<uint8_t> planes[3];
  // Chroma planes are padded to half the padded luma size, so their rows line up with the MCU
  // rows.
  for (int i = 0; i < 3; ++i) planes[i] = PaddedPlane(view.plane[i], w[i], h[i], i ? pw / 2 : pw, i ? ph / 2 : ph);

  jpeg_compress_struct cinfo;
  Errors errors;
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnError;
  errors.manager.output_message = Silent;
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  // setjmp returns non-zero only after an error jump; the output buffer may already be allocated
  // by then, so it is freed.
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return {};
  }
  jpeg_create_compress(&cinfo);
  // The library allocates out and grows it as needed; it is freed with std::free below.
  jpeg_mem_dest(&cinfo, &out, &outSize);
  cinfo.image_width = static_cast<JDIMENSION>(picture.width);
  cinfo.image_height = static_cast<JDIMENSION>(picture.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);
  // The input is already YCbCr, so the library does no colour conversion.
  jpeg_set_colorspace(&cinfo, JCS_YCbCr);
  SetChipTables(&cinfo, q);
  // Raw input feeds the downsampled planes directly instead of interleaved scanlines.
  cinfo.raw_data_in = TRUE;
  // No JFIF APP0 marker is written; it would be cut off anyway.
  cinfo.write_JFIF_header = FALSE;
  cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 2;
  // Luma 2 x 2 and chroma 1 x 1 sampling gives 4:2:0.
  for (int i = 1; i < 3; ++i) cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  JSAMPROW rows[3][kMcu];
  JSAMPARRAY arrays[3] = {rows[0], rows[1], rows[2]};
  // Each pass writes one MCU row. Rows past the picture height come from the padding, which always
  // covers a whole MCU because ph is a multiple of 16.
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    for (int r = 0; r < kMcu; ++r) rows[0][r] = planes[0].data() + static_cast<size_t>(y + r) * pw;
    for (int i = 1; i < 3; ++i) {
      // Chroma rows start at half the luma line and step by half the padded width.
      for (int r = 0; r < kMcu / 2; ++r) rows[i][r] = planes[i].data() + static_cast<size_t>(y / 2 + r) * (pw / 2);
    }
    jpeg_write_raw_data(&cinfo, arrays, kMcu);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The scan is copied out before the library's buffer is freed.
  std::vector<uint8_t> scan = AfterScanHeader(out, outSize);
  std::free(out);
  return scan;
}

InputPicture ToGeometry(const InputPicture& input, int width, int height) {
  InputPicture out(width, height);
  // An empty input gives an output of the requested size that is left as constructed.
  if (input.width == 0 || input.height == 0) return out;
  // The middle is used only for a full input width and a target width that divides 704, such as
  // 352 or 176; x0 then centres the 704 columns.
  const bool middle = input.width == kInputWidth && 704 % width == 0;
  const int x0 = middle ? (kInputWidth - 704) / 2 : 0;
  const int sourceWidth = middle ? 704 : input.width;
  const ConstPicture from = input.View();
  const MutablePicture to = out.MutableView();
  for (int i = 0; i < 3; ++i) {
    const int shift = i ? 1 : 0;
    const int ow = width >> shift;
    const int oh = height >> shift;
    for (int y = 0; y < oh; ++y) {
      // Source line y x inputHeight / outHeight; 288 lines taken from 576 use every second line.
      const uint8_t* src = from.plane[i] + ((static_cast<int64_t>(y) * (input.height >> shift)) / oh) * from.stride[i];
      uint8_t* dst = to.plane[i] + y * to.stride[i];
      for (int x = 0; x < ow; ++x) {
        // Chroma uses half offsets and half widths; 352 pixels from 704 read x0 + 2x.
        dst[x] = src[(x0 >> shift) + (static_cast<int64_t>(x) * (sourceWidth >> shift)) / ow];
      }
    }
  }
  return out;
}

}  // namespace cardmodel
