// ImageMan: shows the single pictures a device sends inside frames (picture
// units holding a JPEG file or a bitmap) in one window, stretched over its
// client area on the primary display. The picture goes through an off-screen
// surface of its own size in the display's format (24- or 32-bit RGB only),
// which is made anew whenever the size changes; the window keeps the last
// picture until something else paints it.
//
// No lock: each object is used by the thread that owns its window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/display/ddraw.h"
#include "platform/display/window_handle.h"

class ImageMan {
 public:
  static constexpr uint8_t kSubtypeJpeg = 0x80;
  static constexpr uint8_t kSubtypeBitmap = 0x81;
  // The largest JPEG side decoded: larger ones are refused before any buffer
  // is sized.
  static constexpr uint32_t kMaxJpegSide = 8192;
  static constexpr uint32_t kBitmapHeaderBytes = 40;

  ImageMan() = default;
  ~ImageMan();
  ImageMan(const ImageMan&) = delete;
  ImageMan& operator=(const ImageMan&) = delete;

  int32_t SetWindow(plat::HWND window);
  // 0 when the frame's first picture unit was shown (or lies off the primary
  // screen) or the frame holds none; -1 for a short frame, a record past its
  // end or a picture that cannot be shown; -980 without the frame magic; a
  // negative DirectDraw result from making the surfaces.
  int32_t InputImage(const uint8_t* frame, int32_t length);
  int32_t ShowPicture(const uint8_t* data, uint32_t length, uint8_t subtype);
  // The device, primary surface, picture surface and clipper for pictures of
  // this size: 0, -1, or the failing result of the surface lock.
  int32_t CreateSurfaces(uint32_t width, uint32_t height);
  void ReleaseSurfaces();

  // What tests look at.
  uint32_t SurfaceWidth() const { return width_; }
  uint32_t SurfaceHeight() const { return height_; }
  const plat::IDirectDrawSurface7* PictureSurface() const { return picture_; }
  const uint8_t* PixelBuffer() const { return pixels_.get(); }

 private:
  struct Source {
    const uint8_t* pixels;
    uint32_t width;
    uint32_t height;
    uint32_t bytesPerPixel;
  };

  int32_t DecodeJpeg(const uint8_t* data, uint32_t length, Source* out);
  int32_t ReadBitmap(const uint8_t* data, uint32_t length, Source* out) const;
  int32_t Present(const Source& source);
  void RestoreSurfaces();

  plat::HWND window_ = nullptr;
  uint32_t width_ = 0;  // of the picture surface, 0 without one
  uint32_t height_ = 0;
  size_t pixelCapacity_ = 0;
  std::unique_ptr<uint8_t[]> pixels_;  // decoded JPEG pixels, blue, green, red
  plat::IDirectDraw7* draw_ = nullptr;
  plat::IDirectDrawSurface7* primary_ = nullptr;
  plat::IDirectDrawSurface7* picture_ = nullptr;
  plat::IDirectDrawClipper* clipper_ = nullptr;
  uint32_t surfaceBytesPerPixel_ = 0;  // 4 or 3; 0 for any other display format
};

// Intersects a screen rectangle with the primary screen: 0 when they do not
// meet; else 1, with out the rectangle itself.
int32_t ClipToScreen(const plat::RECT& rect, plat::RECT* out);
