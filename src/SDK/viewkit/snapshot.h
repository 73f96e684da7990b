// The snapshot buffers of a player and the BMP and JPEG file images made in
// them from a picture's blue, green, red rows. Pictures are converted into the
// BMP buffer at byte 54, rows of width x 3 bytes without padding; the BMP then
// pads its rows to 4 bytes in place, and the JPEG is encoded from the rows as
// they are. The returned images stay valid until the next snapshot or Free.
#pragma once

#include <cstdint>

#include "zorv_lock.h"

class SnapshotBuffers {
 public:
  static constexpr uint32_t kBmpHeaderBytes = 54;

  SnapshotBuffers() = default;
  ~SnapshotBuffers() { Free(); }
  SnapshotBuffers(const SnapshotBuffers&) = delete;
  SnapshotBuffers& operator=(const SnapshotBuffers&) = delete;

  // Serialises the snapshots of one player: held around each whole snapshot.
  ZORVCritSec* lock() { return &lock_; }

  // Where the rows of a width x height picture go; null when the buffer
  // cannot be had.
  uint8_t* PixelsFor(uint32_t width, uint32_t height);
  // The rows put at PixelsFor made a BMP file image (0) or a baseline JPEG
  // (0; -1 when the encoder fails, -986 when no buffer can be had).
  int32_t FinishBmp(uint32_t width, uint32_t height, uint8_t** image, uint32_t* length);
  int32_t EncodeJpeg(uint32_t width, uint32_t height, uint8_t** image, uint32_t* length);

  void Free();

  // Rows of a BMP file image: 3 bytes a pixel, padded to a multiple of 4.
  static uint64_t BmpRowBytes(uint32_t width) { return (uint64_t{width} * 3 + 3) & ~uint64_t{3}; }
  // The 54-byte file and info header of a top-down 24-bit BMP.
  static void StoreBmpHeader(uint8_t* out, uint32_t width, uint32_t height);

 private:
  // A heap block with its recorded capacity; it only grows.
  struct Buffer {
    uint32_t capacity = 0;
    uint8_t* data = nullptr;
    bool Grow(uint64_t needed);
    void Free();
  };

  Buffer bmp_;
  Buffer jpeg_;
  ZORVCritSec lock_;
};
