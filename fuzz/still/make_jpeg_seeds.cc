// Writes small JPEG seeds into a folder: colour 4:2:0 from our encoder, and
// grey, CMYK and progressive ones from libjpeg itself.
#include <cstdio>
#include <string>
#include <vector>

#include "jpeg_picture.h"
#include "still/bgr_picture.h"
#include "still/libjpeg_maker.h"

namespace {

// Writes the bytes to dir/name; a file that cannot be opened is skipped without error, so main
// still returns 0.
void Save(const std::string& dir, const char* name, const std::vector<uint8_t>& bytes) {
  const std::string path = dir + "/" + name;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// Encodes a test pattern with our own JpegWriteImage, giving it an output buffer of the pattern's
// byte count plus 1024 bytes, then trims the buffer to the r.jpegSize the writer reports.
std::vector<uint8_t> Ours(uint32_t w, uint32_t h) {
  const zorv::test::BgrPicture p = zorv::test::MakePattern(w, h);
  std::vector<uint8_t> out(p.bytes.size() + 1024);
  JpegPictureRecord r{};
  JpegInitProperties(&r);
  r.pixels = const_cast<uint8_t*>(p.bytes.data());
  r.pixelWidth = r.jpegWidth = w;
  r.pixelHeight = r.jpegHeight = h;
  r.jpegBuffer = out.data();
  r.jpegBufferSize = static_cast<uint32_t>(out.size());
  JpegWriteImage(&r, JPEG_WRITE_WHOLE_IMAGE_TO_MEMORY);
  out.resize(r.jpegSize);
  JpegFreeProperties(&r);
  return out;
}

// Goes through libjpeg instead of our encoder, passing the pattern's bytes as three-channel BGR
// (JCS_EXT_BGR).
std::vector<uint8_t> Progressive(uint32_t w, uint32_t h) {
  const zorv::test::BgrPicture p = zorv::test::MakePattern(w, h);
  return zorv::test::LibjpegEncode(w, h, 3, JCS_EXT_BGR, p.bytes, true);
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the target folder, is required; anything else returns 2.
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  Save(dir, "colour_16x16.jpg", Ours(16, 16));
  // Neither 37 nor 21 is a multiple of 8 or 16, so this seed has partly filled blocks at its right
  // and bottom edges.
  Save(dir, "colour_37x21.jpg", Ours(37, 21));
  Save(dir, "grey_24x8.jpg", zorv::test::GreyJpeg(zorv::test::MakePattern(24, 8, true)));
  Save(dir, "cmyk_8x8.jpg", zorv::test::CmykJpeg(8, 8));
  Save(dir, "progressive_20x20.jpg", Progressive(20, 20));
  return 0;
}
