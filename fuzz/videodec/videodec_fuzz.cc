// ZORV_VideoDec_Decode on arbitrary frames. The input is read as a frame file
// (each frame a u32 little-endian length, then its bytes; what is left over is
// one more frame), so the fixture frame files seed whole streams. Every frame
// goes through one decoder handle, which must stay usable throughout.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ZORV_MediaKit.h"
#include "zorv_le.h"

namespace {

void DecodeOne(void* decoder, const uint8_t* data, size_t size) {
  std::vector<uint8_t> frame(data, data + size);  // exact-size heap copy for ASan
  ZORV_VIDEO_PICTURE pic{};
  const int r = ZORV_VideoDec_Decode(decoder, frame.data(), static_cast<int32_t>(frame.size()), &pic);
  if (r == 0) {
    if (pic.data == nullptr || pic.width == 0 || pic.height == 0 || pic.format != 0 ||
        pic.size != uint32_t{pic.width} * pic.height * 3 / 2) {
      abort();
    }
    volatile uint8_t sink = pic.data[0] ^ pic.data[pic.size - 1];
    (void)sink;
  } else if (r != -1 && r != -980) {
    abort();
  } else if (pic.data != nullptr || pic.size != 0 || pic.width != 0 || pic.height != 0) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  void* decoder = nullptr;
  if (ZORV_VideoDec_Init(&decoder) != 0) abort();
  size_t pos = 0;
  while (pos < size) {
    size_t length = size - pos;
    if (length >= 4 && zorv::LoadLE32(data + pos) <= length - 4) {
      length = zorv::LoadLE32(data + pos);
      pos += 4;
    }
    DecodeOne(decoder, data + pos, length);
    pos += length;
  }
  ZORV_VideoDec_Release(decoder);
  return 0;
}
