// The JPEG library over libjpeg-turbo. libjpeg reports errors through its
// error manager's error_exit, which by default prints and ends the process:
// ours jumps back to the call that started the work, which then resets the
// libjpeg object for the next call and returns a code. The functions that set
// the jump point hold nothing that needs a destructor.
#include "jpeg_picture.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

// One session per record, made by JpegInitProperties; the Made flags decide whether a failed call
// aborts its libjpeg object, keeping it for the next call, or destroys a half-made one.
struct JpegSession {
  std::jmp_buf jump;
  // Set by Fail just before the longjmp; WriteWhole and Read return it from their setjmp branch.
  int failure;  // the code the jump returns with

  jpeg_error_mgr compressErrors;
  jpeg_compress_struct compress;
  bool compressMade;
  jpeg_destination_mgr destination;
  // libjpeg asks for more room as soon as the buffer is full, even after the
  // last byte: the first ask gets this one byte, and writing it fails.
  JOCTET spill;
  // Set by the first EmptyOutput of a write; a second request with it set fails the write with
  // JPEG_ERR_BUFFER_FULL.
  bool spilling;

  jpeg_error_mgr decompressErrors;
  jpeg_decompress_struct decompress;
  bool decompressMade;
};

namespace {

constexpr uint32_t kMaxSide = JPEG_MAX_DIMENSION;

// client_data is set before jpeg_create_*, so an error raised during creation can still find its
// session.
JpegSession* SessionOf(j_common_ptr cinfo) { return static_cast<JpegSession*>(cinfo->client_data); }

[[noreturn]] void Fail(JpegSession* s, int code) {
  s->failure = code;
  std::longjmp(s->jump, 1);
}

void OnLibraryError(j_common_ptr cinfo) {
  // Only an out-of-memory error is told apart; every other libjpeg error, a damaged header
  // included, becomes JPEG_ERR_DATA.
  const int code = cinfo->err->msg_code == JERR_OUT_OF_MEMORY ? JPEG_ERR_NO_MEMORY : JPEG_ERR_DATA;
  Fail(SessionOf(cinfo), code);
}

// Replaces output_message, so warnings and error texts are never printed.
void Silent(j_common_ptr) {}

void SetUpErrors(jpeg_error_mgr* errors) {
  jpeg_std_error(errors);
  errors->error_exit = OnLibraryError;
  errors->output_message = Silent;
}

// The output buffer is all there is: a byte past its end means it is full.
void InitDestination(j_compress_ptr) {}
// With a 1000-byte buffer and a JPEG of exactly 1000 bytes, the request after the last byte gets
// the spill byte, nothing is written to it, and Encode reports 1000; one more byte fills the
// spill, and the next request fails.
boolean EmptyOutput(j_compress_ptr cinfo) {
  JpegSession* s = SessionOf(reinterpret_cast<j_common_ptr>(cinfo));
  if (s->spilling) Fail(s, JPEG_ERR_BUFFER_FULL);
  s->spilling = true;
  s->destination.next_output_byte = &s->spill;
  s->destination.free_in_buffer = 1;
  return TRUE;
}
void TermDestination(j_compress_ptr) {}

bool SidesFit(uint32_t width, uint32_t height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

// Only 3-channel BGR pixels without subsampling, encoded as a 3-component YCbCr JPEG of the same
// size at quality 1-100 into a memory buffer, pass.
int CheckWrite(const JpegPictureRecord* r) {
  if (r->pixels == nullptr || !SidesFit(r->pixelWidth, r->pixelHeight)) return JPEG_ERR_ARGUMENT;
  if (r->pixelChannels != 3 || r->pixelColor != JPEG_COLOR_BGR || r->pixelSubsampling != JPEG_SUBSAMPLE_NONE) {
    return JPEG_ERR_ARGUMENT;
  }
  if (r->jpegFile != nullptr || r->jpegBuffer == nullptr || r->jpegBufferSize == 0) return JPEG_ERR_ARGUMENT;
  if (r->jpegWidth != r->pixelWidth || r->jpegHeight != r->pixelHeight) return JPEG_ERR_ARGUMENT;
  if (r->jpegChannels != 3 || r->jpegColor != JPEG_COLOR_YCBCR) return JPEG_ERR_ARGUMENT;
  if (r->jpegSubsampling != JPEG_SUBSAMPLE_NONE && r->jpegSubsampling != JPEG_SUBSAMPLE_420) {
    return JPEG_ERR_ARGUMENT;
  }
  if (r->quality < 1 || r->quality > 100) return JPEG_ERR_ARGUMENT;
  return JPEG_OK;
}

// Computed in size_t so it cannot overflow; e.g. width 640, 3 channels and 4 padding bytes give
// 1924.
size_t RowBytes(const JpegPictureRecord* r) {
  return static_cast<size_t>(r->pixelWidth) * r->pixelChannels + r->rowPadding;
}

// Encodes with the jump point set; returns the bytes produced.
uint32_t Encode(JpegSession* s, const JpegPictureRecord* r) {
  jpeg_compress_struct* c = &s->compress;
  s->destination.next_output_byte = r->jpegBuffer;
  s->destination.free_in_buffer = r->jpegBufferSize;
  s->spilling = false;
  c->dest = &s->destination;
  c->image_width = r->pixelWidth;
  c->image_height = r->pixelHeight;
  c->input_components = 3;
  c->in_color_space = JCS_EXT_BGR;
  // jpeg_set_defaults depends on in_color_space, so that field must be set first; the colour space
  // and sampling factors set after it override the defaults.
  jpeg_set_defaults(c);
  jpeg_set_colorspace(c, JCS_YCbCr);
  // Luma at 2x2 against chroma at 1x1 halves chroma both ways (4:2:0); all 1 keeps 4:4:4.
  const int luma = r->jpegSubsampling == JPEG_SUBSAMPLE_420 ? 2 : 1;
  c->comp_info[0].h_samp_factor = luma;
  c->comp_info[0].v_samp_factor = luma;
  for (int i = 1; i < 3; ++i) {
    c->comp_info[i].h_samp_factor = 1;
    c->comp_info[i].v_samp_factor = 1;
  }
  // Called after the sampling factors are set; the TRUE keeps the quantisation tables within
  // baseline limits.
  jpeg_set_quality(c, static_cast<int>(r->quality), TRUE);  // baseline tables
  jpeg_start_compress(c, TRUE);
  const size_t stride = RowBytes(r);
  while (c->next_scanline < c->image_height) {
    JSAMPROW row = r->pixels + static_cast<size_t>(c->next_scanline) * stride;
    jpeg_write_scanlines(c, &row, 1);
  }
  jpeg_finish_compress(c);
  // spilling means the JPEG took the whole buffer, leaving free_in_buffer pointing at the spill
  // byte.
  return s->spilling ? r->jpegBufferSize : static_cast<uint32_t>(r->jpegBufferSize - s->destination.free_in_buffer);
}

int WriteWhole(JpegSession* s, JpegPictureRecord* r) {
  // Reached again through Fail: a made object is aborted, so it can be reused; otherwise creation
  // failed part-way and the object is destroyed.
  if (setjmp(s->jump) != 0) {
    if (s->compressMade) {
      jpeg_abort_compress(&s->compress);
    } else {
      jpeg_destroy_compress(&s->compress);
    }
    return s->failure;
  }
  if (!s->compressMade) {
    s->compress.err = &s->compressErrors;
    s->compress.client_data = s;  // kept by the creation, which may already fail
    jpeg_create_compress(&s->compress);
    s->compressMade = true;
  }
  r->jpegSize = Encode(s, r);
  return JPEG_OK;
}

// BGR is accepted only on the pixel side; on the JPEG side it maps to JCS_UNKNOWN, as does OTHER,
// so the components are taken as stored.
J_COLOR_SPACE LibraryColor(JpegColor c, bool pixelSide) {
  switch (c) {
    case JPEG_COLOR_GREY:
      return JCS_GRAYSCALE;
    case JPEG_COLOR_YCBCR:
      return JCS_YCbCr;
    case JPEG_COLOR_BGR:
      return pixelSide ? JCS_EXT_BGR : JCS_UNKNOWN;
    case JPEG_COLOR_OTHER:
      break;
  }
  return JCS_UNKNOWN;
}

JpegColor ColorOfComponents(int components) {
  if (components == 1) return JPEG_COLOR_GREY;
  if (components == 3) return JPEG_COLOR_YCBCR;
  return JPEG_COLOR_OTHER;
}

// Reads the header (and with `whole` the picture) with the jump point set.
int Decode(JpegSession* s, JpegPictureRecord* r, bool whole) {
  jpeg_decompress_struct* d = &s->decompress;
  // Reads jpegSize bytes from memory; read_header with TRUE requires a picture, and a header
  // without one jumps.
  jpeg_mem_src(d, r->jpegBuffer, r->jpegSize);
  jpeg_read_header(d, TRUE);
  if (!whole) {
    r->jpegWidth = d->image_width;
    r->jpegHeight = d->image_height;
    r->jpegChannels = static_cast<uint32_t>(d->num_components);
    r->jpegColor = ColorOfComponents(d->num_components);
    // Aborting after the header keeps the object ready for the next read.
    jpeg_abort_decompress(d);
    return JPEG_OK;
  }
  // The JPEG colour space comes from the record, not from what the header implies;
  // calc_output_dimensions then rejects a pair libjpeg cannot convert.
  d->jpeg_color_space = LibraryColor(r->jpegColor, false);
  d->out_color_space = LibraryColor(r->pixelColor, true);
  jpeg_calc_output_dimensions(d);  // checks the conversion; a bad one jumps
  // Checked before start_decompress, so a mismatch writes no pixel.
  if (d->output_width != r->pixelWidth || d->output_height != r->pixelHeight ||
      static_cast<uint32_t>(d->output_components) != r->pixelChannels) {
    jpeg_abort_decompress(d);
    return JPEG_ERR_MISMATCH;
  }
  jpeg_start_decompress(d);
  const size_t stride = RowBytes(r);
  while (d->output_scanline < d->output_height) {
    JSAMPROW row = r->pixels + static_cast<size_t>(d->output_scanline) * stride;
    jpeg_read_scanlines(d, &row, 1);
  }
  jpeg_finish_decompress(d);
  return JPEG_OK;
}

int Read(JpegSession* s, JpegPictureRecord* r, bool whole) {
  if (setjmp(s->jump) != 0) {
    if (s->decompressMade) {
      jpeg_abort_decompress(&s->decompress);
    } else {
      jpeg_destroy_decompress(&s->decompress);
    }
    return s->failure;
  }
  if (!s->decompressMade) {
    s->decompress.err = &s->decompressErrors;
    s->decompress.client_data = s;
    jpeg_create_decompress(&s->decompress);
    s->decompressMade = true;
  }
  return Decode(s, r, whole);
}

}  // namespace

extern "C" {

int JpegInitProperties(JpegPictureRecord* record) {
  if (record == nullptr) return JPEG_ERR_ARGUMENT;
  *record = JpegPictureRecord{};
  record->pixelChannels = 3;
  record->pixelColor = JPEG_COLOR_BGR;
  record->pixelSubsampling = JPEG_SUBSAMPLE_NONE;
  record->jpegChannels = 3;
  record->jpegColor = JPEG_COLOR_YCBCR;
  record->jpegSubsampling = JPEG_SUBSAMPLE_420;
  record->quality = 75;
  // Value-initialised, so both Made flags start false and the objects are created on first use.
  JpegSession* s = new (std::nothrow) JpegSession{};
  if (s == nullptr) return JPEG_ERR_NO_MEMORY;
  SetUpErrors(&s->compressErrors);
  SetUpErrors(&s->decompressErrors);
  s->destination.init_destination = InitDestination;
  s->destination.empty_output_buffer = EmptyOutput;
  s->destination.term_destination = TermDestination;
  record->session = s;
  return JPEG_OK;
}

int JpegWriteImage(JpegPictureRecord* record, JpegIoMode mode) {
  if (record == nullptr || mode != JPEG_WRITE_WHOLE_IMAGE_TO_MEMORY) return JPEG_ERR_ARGUMENT;
  if (record->session == nullptr) return JPEG_ERR_NOT_READY;
  // Cleared before any check, so every rejected or failed write leaves jpegSize at 0.
  record->jpegSize = 0;
  if (const int bad = CheckWrite(record); bad != JPEG_OK) return bad;
  const int result = WriteWhole(record->session, record);
  if (result != JPEG_OK) record->jpegSize = 0;
  return result;
}

int JpegReadImage(JpegPictureRecord* record, JpegIoMode mode) {
  if (record == nullptr) return JPEG_ERR_ARGUMENT;
  if (mode != JPEG_READ_PARAMS_FROM_MEMORY && mode != JPEG_READ_WHOLE_IMAGE_FROM_MEMORY) return JPEG_ERR_ARGUMENT;
  if (record->session == nullptr) return JPEG_ERR_NOT_READY;
  if (record->jpegFile != nullptr || record->jpegBuffer == nullptr || record->jpegSize == 0) {
    return JPEG_ERR_ARGUMENT;
  }
  const bool whole = mode == JPEG_READ_WHOLE_IMAGE_FROM_MEMORY;
  // The parameter mode needs no pixel side, only the whole-picture mode does.
  if (whole && (record->pixels == nullptr || !SidesFit(record->pixelWidth, record->pixelHeight))) {
    return JPEG_ERR_ARGUMENT;
  }
  return Read(record->session, record, whole);
}

int JpegFreeProperties(JpegPictureRecord* record) {
  if (record == nullptr) return JPEG_ERR_ARGUMENT;
  JpegSession* s = record->session;
  // After this call the record's session is null, so a second call returns JPEG_OK and does
  // nothing.
  if (s == nullptr) return JPEG_OK;
  if (s->compressMade) jpeg_destroy_compress(&s->compress);
  if (s->decompressMade) jpeg_destroy_decompress(&s->decompress);
  delete s;
  record->session = nullptr;
  return JPEG_OK;
}

}  // extern "C"
