// JpegReadImage over arbitrary bytes: the parameters, then the whole picture
// in the layout a still picture asks for (and, for other component counts, as
// stored), into a buffer of exactly the size the parameters give.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "jpeg_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > UINT32_MAX) return 0;
  JpegPictureRecord r{};
  if (JpegInitProperties(&r) != JPEG_OK) return 0;
  std::vector<uint8_t> input(data, data + size);
  r.jpegBuffer = input.data();
  r.jpegSize = static_cast<uint32_t>(size);
  if (JpegReadImage(&r, JPEG_READ_PARAMS_FROM_MEMORY) == JPEG_OK &&
      static_cast<uint64_t>(r.jpegWidth) * r.jpegHeight <= (1u << 20)) {
    const bool asStored = r.jpegChannels != 1 && r.jpegChannels != 3;
    const uint32_t channels = asStored ? r.jpegChannels : 3;
    std::vector<uint8_t> pixels(static_cast<size_t>(r.jpegWidth) * r.jpegHeight * channels);
    r.pixels = pixels.data();
    r.pixelWidth = r.jpegWidth;
    r.pixelHeight = r.jpegHeight;
    r.pixelChannels = channels;
    r.pixelColor = asStored ? JPEG_COLOR_OTHER : JPEG_COLOR_BGR;
    JpegReadImage(&r, JPEG_READ_WHOLE_IMAGE_FROM_MEMORY);
  }
  JpegFreeProperties(&r);
  return 0;
}
