/*
 * Keeps two heap buffers per player that only grow, one for BMP and one for JPEG images, and
 * builds file images in them from blue, green, red rows. A caller holds the lock, gets the row
 * destination from PixelsFor, writes unpadded rows of width x 3 bytes, then calls FinishBmp or
 * EncodeJpeg. Both read the rows from the BMP buffer at byte 54, so PixelsFor must come first.
 * FinishBmp pads the rows in place and writes the header in front of them, while EncodeJpeg reads
 * the rows unpadded.
 */
#include "snapshot.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "jpeg_picture.h"
#include "zorv_errors.h"
#include "zorv_le.h"

namespace {

constexpr uint64_t kBufferSlack = 64;  // beyond the pixels: room for the header
// Bytes allocated past the recorded capacity; the limit check subtracts them first, so needed plus
// slack stays within 32 bits.
constexpr uint64_t kAllocationSlack = 4;
constexpr uint32_t kJpegQuality = 75;

// Fields of the BMP file header (14 bytes) and info header (40 bytes).
constexpr size_t kFileType = 0, kFileSize = 2, kPixelOffset = 10;
constexpr size_t kInfoSize = 14, kWidth = 18, kHeight = 22, kPlanes = 26, kBitsPerPixel = 28;
constexpr size_t kCompression = 30, kImageSize = 34, kXPixelsPerMetre = 38, kYPixelsPerMetre = 42;
constexpr size_t kColoursUsed = 46, kImportantColours = 50;
constexpr uint16_t kBitmapType = 0x4D42;  // "BM"
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr int32_t kPixelsPerMetre = 2834;  // 72 dots per inch

uint64_t PixelBytes(uint32_t width, uint32_t height) { return uint64_t{width} * height * 3; }

}  // namespace

bool SnapshotBuffers::Buffer::Grow(uint64_t needed) {
  // A block that is big enough is kept with its contents; otherwise the old block is freed before
  // the new allocation, so a failed Grow leaves the buffer empty.
  if (data != nullptr && capacity >= needed) return true;
  Free();
  if (needed > std::numeric_limits<uint32_t>::max() - kAllocationSlack) return false;
  data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(needed + kAllocationSlack)));
  if (data == nullptr) return false;
  capacity = static_cast<uint32_t>(needed);
  return true;
}

void SnapshotBuffers::Buffer::Free() {
  std::free(data);
  data = nullptr;
  capacity = 0;
}

void SnapshotBuffers::Free() {
  bmp_.Free();
  jpeg_.Free();
}

uint8_t* SnapshotBuffers::PixelsFor(uint32_t width, uint32_t height) {
  // Room for the padded rows of the BMP too; for widths whose rows need no
  // padding this is width x height x 3 + 64.
  if (!bmp_.Grow(BmpRowBytes(width) * height + kBufferSlack)) return nullptr;
  return bmp_.data + kBmpHeaderBytes;
}

void SnapshotBuffers::StoreBmpHeader(uint8_t* out, uint32_t width, uint32_t height) {
  using zorv::StoreLE16;
  using zorv::StoreLE32;
  std::memset(out, 0, kBmpHeaderBytes);
  StoreLE16(out + kFileType, kBitmapType);
  StoreLE32(out + kFileSize, static_cast<uint32_t>(kBmpHeaderBytes + BmpRowBytes(width) * height));
  StoreLE32(out + kPixelOffset, kBmpHeaderBytes);
  StoreLE32(out + kInfoSize, kInfoHeaderBytes);
  StoreLE32(out + kWidth, width);
  // A negative height marks a top-down BMP: height 480 is stored as 0xFFFFFE20.
  StoreLE32(out + kHeight, static_cast<uint32_t>(-static_cast<int32_t>(height)));  // top row first
  StoreLE16(out + kPlanes, 1);
  StoreLE16(out + kBitsPerPixel, 24);
  StoreLE32(out + kCompression, 0);
  StoreLE32(out + kImageSize, 0);
  StoreLE32(out + kXPixelsPerMetre, kPixelsPerMetre);
  StoreLE32(out + kYPixelsPerMetre, kPixelsPerMetre);
  StoreLE32(out + kColoursUsed, 0);
  StoreLE32(out + kImportantColours, 0);
}

int32_t SnapshotBuffers::FinishBmp(uint32_t width, uint32_t height, uint8_t** image, uint32_t* length) {
  uint8_t* pixels = bmp_.data + kBmpHeaderBytes;
  const size_t row = size_t{width} * 3;
  const size_t padded = static_cast<size_t>(BmpRowBytes(width));
  // Width 641 gives rows of 1923 bytes padded to 1924; width 640 gives 1920 for both, and nothing
  // moves.
  if (padded != row) {
    // Bottom row first, so that no row is overwritten before it has moved.
    for (size_t y = height; y-- > 0;) {
      // Rows moved within one buffer overlap, hence memmove; row 0 stays where it is but still
      // gets its padding zeroed.
      std::memmove(pixels + y * padded, pixels + y * row, row);
      std::memset(pixels + y * padded + row, 0, padded - row);
    }
  }
  StoreBmpHeader(bmp_.data, width, height);
  *image = bmp_.data;
  *length = static_cast<uint32_t>(kBmpHeaderBytes + padded * height);
  return ZORV_OK;
}

int32_t SnapshotBuffers::EncodeJpeg(uint32_t width, uint32_t height, uint8_t** image, uint32_t* length) {
  // Output room is the raw pixel bytes plus 64, for example 921,664 bytes at 640 x 480, and that
  // capacity is the encoder's limit.
  if (!jpeg_.Grow(PixelBytes(width, height) + kBufferSlack)) return ZORV_ERR_NO_MEMORY;
  JpegPictureRecord record{};
  if (JpegInitProperties(&record) != JPEG_OK) {
    JpegFreeProperties(&record);
    return ZORV_ERR_GENERAL;
  }
  record.pixels = bmp_.data + kBmpHeaderBytes;
  record.pixelWidth = width;
  record.pixelHeight = height;
  record.pixelChannels = 3;
  // Zero padding matches the unpadded rows written at PixelsFor.
  record.rowPadding = 0;
  record.pixelColor = JPEG_COLOR_BGR;
  record.pixelSubsampling = JPEG_SUBSAMPLE_NONE;
  record.jpegFile = nullptr;
  record.jpegBuffer = jpeg_.data;
  record.jpegBufferSize = jpeg_.capacity;
  record.jpegWidth = width;
  record.jpegHeight = height;
  record.jpegChannels = 3;
  record.jpegColor = JPEG_COLOR_YCBCR;
  record.jpegSubsampling = JPEG_SUBSAMPLE_420;
  record.quality = kJpegQuality;
  const int written = JpegWriteImage(&record, JPEG_WRITE_WHOLE_IMAGE_TO_MEMORY);
  *length = record.jpegSize;
  JpegFreeProperties(&record);
  if (written != JPEG_OK) {
    *length = 0;
    return ZORV_ERR_GENERAL;
  }
  *image = jpeg_.data;
  return ZORV_OK;
}
