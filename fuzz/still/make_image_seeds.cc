// Writes seeds for the still-picture fuzz target: whole frames with JPEG and
// bitmap units, and bare unit data behind the two selector bytes.
#include <cstdio>
#include <string>
#include <vector>

#include "jpeg_picture.h"
#include "still/bgr_picture.h"
#include "still/libjpeg_maker.h"
#include "still/still_frames.h"

namespace {

void Save(const std::string& dir, const char* name, const std::vector<uint8_t>& bytes) {
  const std::string path = dir + "/" + name;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// Selector bytes for the fuzz target: odd, then odd for JPEG or even for a bitmap.
std::vector<uint8_t> Bare(bool jpeg, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out = {1, static_cast<uint8_t>(jpeg ? 1 : 0)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  using namespace zorv::test;
  const std::string dir = argv[1];
  const std::vector<uint8_t> grey = GreyJpeg(MakePattern(24, 16, true));
  const std::vector<uint8_t> bmp24 = BitmapUnitData(MakePattern(12, 8), 24);
  const std::vector<uint8_t> bmp32 = BitmapUnitData(MakePattern(7, 5), 32, 2);
  Save(dir, "frame_grey_jpeg", PictureFrame(kJpegUnit, grey));
  Save(dir, "frame_bmp24", PictureFrame(kBitmapUnit, bmp24));
  Save(dir, "frame_bmp32_after_a_record", PictureFrame(kBitmapUnit, bmp32, {{0xB5, Bytes(9, 0)}}));
  Save(dir, "bare_grey_jpeg", Bare(true, grey));
  Save(dir, "bare_cmyk_jpeg", Bare(true, CmykJpeg(8, 8)));
  Save(dir, "bare_bmp24", Bare(false, bmp24));
  return 0;
}
