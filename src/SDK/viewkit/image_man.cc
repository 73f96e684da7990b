/*
 * Takes the picture units carried inside device frames and shows them in one window. InputImage
 * checks the frame and walks its records to the first picture unit. ShowPicture decodes that unit:
 * a JPEG goes into the reusable pixels_ buffer as blue, green, red, and a bitmap is read in place.
 * When the picture's size differs from the current surfaces, or there are none, CreateSurfaces
 * makes the device, primary surface, picture surface and clipper anew. Present then copies the
 * pixels into the picture surface and blits it, stretched, over the window's client area.
 */
#include "image_man.h"

#include <new>

#include "jpeg_picture.h"
#include "platform/display/window.h"
#include "zorv_errors.h"
#include "zorv_frame_walk.h"

namespace {

constexpr uint8_t kPictureUnit = 24;
// Shorter frames are refused with -1 before the magic is looked at.
constexpr size_t kShortestFrame = 33;

bool Succeeded(plat::HRESULT hr) { return hr >= 0; }

// Releases once and clears the pointer, so ReleaseSurfaces can run any number of times, even after
// a half-finished CreateSurfaces.
template <typename T>
void ReleaseObject(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

}  // namespace

ImageMan::~ImageMan() { ReleaseSurfaces(); }

int32_t ImageMan::SetWindow(plat::HWND window) {
  window_ = window;
  return 0;
}

int32_t ImageMan::InputImage(const uint8_t* frame, int32_t length) {
  // The checks run in this order: a null or short frame gives -1, a missing magic gives
  // ZORV_ERR_INVALID_ARG, and records that do not fit the length give -1.
  if (frame == nullptr || length < static_cast<int32_t>(kShortestFrame)) return -1;
  const size_t size = static_cast<size_t>(length);
  if (!ZORV_FRAME_HEADER::HasMagic(frame, size)) return ZORV_ERR_INVALID_ARG;
  if (!zorv::FrameFits(frame, size)) return -1;
  bool found = false;
  int32_t result = 0;
  // The callback returns true to walk past records without a picture unit and false once one has
  // been shown, so only the first picture unit is used.
  const zorv::WalkEnd end = zorv::WalkRecords(frame, size, [&](const zorv::NalRecord& r) {
    zorv::PrivateUnit unit;
    if (!zorv::FindPrivateUnit(r.payload, r.length, kPictureUnit, unit)) return true;
    found = true;
    result = ShowPicture(unit.data, static_cast<uint32_t>(unit.length), unit.subtype);
    return false;
  });
  if (found) return result;
  // With no picture unit, a walk that ended on a truncated record gives -1 and a clean one gives
  // 0, so a frame without pictures is no error.
  return end == zorv::WalkEnd::kTruncated ? -1 : 0;
}

int32_t ImageMan::ShowPicture(const uint8_t* data, uint32_t length, uint8_t subtype) {
  Source source{};
  int32_t decoded = -1;
  if (subtype == kSubtypeJpeg) {
    decoded = DecodeJpeg(data, length, &source);
  } else if (subtype == kSubtypeBitmap) {
    decoded = ReadBitmap(data, length, &source);
  }
  if (decoded != 0) return -1;
  // Surfaces are remade only on a size change or when the picture surface is missing, as after a
  // failed CreateSurfaces; its result, possibly a raw DirectDraw error, is passed straight back.
  if (source.width != width_ || source.height != height_ || picture_ == nullptr) {
    if (const int32_t made = CreateSurfaces(source.width, source.height); made != 0) return made;
  }
  return Present(source);
}

int32_t ImageMan::DecodeJpeg(const uint8_t* data, uint32_t length, Source* out) {
  JpegPictureRecord r{};
  if (JpegInitProperties(&r) != JPEG_OK) {
    JpegFreeProperties(&r);
    return -1;
  }
  r.jpegBuffer = const_cast<uint8_t*>(data);
  r.jpegSize = length;
  int32_t result = -1;
  // The first read only parses the header, so the side and channel limits are checked before any
  // buffer is sized from them.
  if (JpegReadImage(&r, JPEG_READ_PARAMS_FROM_MEMORY) == JPEG_OK && r.jpegWidth <= kMaxJpegSide &&
      r.jpegHeight <= kMaxJpegSide && (r.jpegChannels == 1 || r.jpegChannels == 3)) {
    // Counted in 64 bits: at the 8192 limit this is 8192 * 8192 * 3 = 201,326,592 bytes, and a 640
    // x 480 picture needs 921,600.
    const uint64_t needed = uint64_t{r.jpegWidth} * r.jpegHeight * 3;
    // The buffer only grows, so a smaller picture reuses it. If the new allocation fails, the
    // capacity stays 0 and the decode gives -1.
    if (pixelCapacity_ < needed) {
      pixels_.reset();
      pixelCapacity_ = 0;
      pixels_.reset(new (std::nothrow) uint8_t[needed + 4]);
      if (pixels_) pixelCapacity_ = needed;
    }
    if (pixels_) {
      r.pixels = pixels_.get();
      r.pixelWidth = r.jpegWidth;
      r.pixelHeight = r.jpegHeight;
      r.pixelChannels = 3;
      r.pixelColor = JPEG_COLOR_BGR;
      r.rowPadding = 0;
      // A grey or YCbCr source alike comes out as three-byte blue, green, red, which is what
      // Present copies.
      r.jpegColor = r.jpegChannels == 1 ? JPEG_COLOR_GREY : JPEG_COLOR_YCBCR;
      if (JpegReadImage(&r, JPEG_READ_WHOLE_IMAGE_FROM_MEMORY) == JPEG_OK) {
        *out = {pixels_.get(), r.jpegWidth, r.jpegHeight, 3};
        result = 0;
      }
    }
  }
  JpegFreeProperties(&r);
  return result;
}

// A bitmap without file header: the 40-byte info header, the colour table,
// then height rows of width pixels, first row on top, unpadded. Shown only
// when it holds what it claims.
int32_t ImageMan::ReadBitmap(const uint8_t* data, uint32_t length, Source* out) const {
  if (data == nullptr || length < kBitmapHeaderBytes) return -1;
  // Width, height, bit count and colour count sit at byte offsets 4, 8, 14 and 32 of the info
  // header, little-endian.
  const int32_t width = static_cast<int32_t>(zorv::LoadLE32(data + 4));
  const int32_t height = static_cast<int32_t>(zorv::LoadLE32(data + 8));
  const uint16_t bits = zorv::LoadLE16(data + 14);
  const uint32_t colours = zorv::LoadLE32(data + 32);
  if (width <= 0 || height <= 0 || (bits != 24 && bits != 32)) return -1;
  const uint32_t bytesPerPixel = bits / 8u;
  // Pixels follow the header and a 4-byte entry per colour. For a 2 x 2 24-bit bitmap with no
  // colours, pixelsAt is 40 and rows is 12, so length must be at least 52; pixelsAt is tested
  // first so the subtraction cannot wrap.
  const uint64_t pixelsAt = kBitmapHeaderBytes + uint64_t{colours} * 4;
  const uint64_t rows = uint64_t(width) * uint64_t(height) * bytesPerPixel;
  if (pixelsAt > length || rows > length - pixelsAt) return -1;
  *out = {data + pixelsAt, static_cast<uint32_t>(width), static_cast<uint32_t>(height), bytesPerPixel};
  return 0;
}

int32_t ImageMan::Present(const Source& source) {
  plat::RECT client{};
  plat::GetClientRect(window_, &client);
  plat::POINT topLeft{client.left, client.top};
  plat::POINT bottomRight{client.right, client.bottom};
  plat::ClientToScreen(window_, &topLeft);
  plat::ClientToScreen(window_, &bottomRight);
  plat::RECT onScreen{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
  // A window wholly off the primary screen, or with an empty client area, is not drawn and still
  // counts as shown.
  if (ClipToScreen(onScreen, &onScreen) == 0) return 0;

  plat::DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  // A failed lock may mean lost surfaces; restoring them lets the next picture try again.
  if (!Succeeded(picture_->Lock(nullptr, &desc, plat::DDLOCK_WAIT, nullptr))) {
    RestoreSurfaces();
    return -1;
  }
  uint8_t* surface = static_cast<uint8_t*>(desc.lpSurface);
  const size_t sourceRow = size_t{source.width} * source.bytesPerPixel;
  for (uint32_t r = 0; r < source.height; ++r) {
    const uint8_t* from = source.pixels + r * sourceRow;
    uint8_t* to = surface + int64_t{r} * desc.lPitch;
    for (uint32_t x = 0; x < source.width; ++x) {
      // Blue, green, red; the fourth byte of a 32-bit pixel is left as it is.
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
      from += source.bytesPerPixel;
      // The steps can differ: a 24-bit bitmap copied onto a 32-bit surface moves from by 3 and to
      // by 4 per pixel.
      to += surfaceBytesPerPixel_;
    }
  }
  if (!Succeeded(picture_->Unlock(nullptr))) return -1;
  if (!Succeeded(primary_->Blt(&onScreen, picture_, nullptr, plat::DDBLT_WAIT, nullptr))) {
    RestoreSurfaces();
    return -1;
  }
  return 0;
}

void ImageMan::RestoreSurfaces() {
  if (primary_ != nullptr) primary_->Restore();
  if (picture_ != nullptr) picture_->Restore();
}

int32_t ImageMan::CreateSurfaces(uint32_t width, uint32_t height) {
  ReleaseSurfaces();
  void* object = nullptr;
  if (!Succeeded(plat::DirectDrawCreateEx(nullptr, &object, plat::IID_IDirectDraw7, nullptr))) return -1;
  draw_ = static_cast<plat::IDirectDraw7*>(object);
  plat::DDSURFACEDESC2 primary{};
  primary.dwSize = sizeof primary;
  primary.dwFlags = plat::DDSD_CAPS;
  primary.ddsCaps.dwCaps = plat::DDSCAPS_PRIMARYSURFACE;
  plat::DDCAPS caps{};
  caps.dwSize = sizeof caps;
  if (!Succeeded(draw_->SetCooperativeLevel(window_, plat::DDSCL_NORMAL)) ||
      !Succeeded(draw_->CreateSurface(&primary, &primary_, nullptr)) ||
      !Succeeded(draw_->GetCaps(&caps, nullptr))) {
    ReleaseSurfaces();
    return -1;
  }

  plat::DDSURFACEDESC2 offscreen{};
  offscreen.dwSize = sizeof offscreen;
  offscreen.dwFlags = plat::DDSD_CAPS | plat::DDSD_WIDTH | plat::DDSD_HEIGHT;
  offscreen.dwWidth = width;
  offscreen.dwHeight = height;
  // Video memory is asked for only when the hardware both stretches in X and has video memory;
  // otherwise, or when that creation fails, system memory is used.
  const bool video = (caps.dwFXCaps & plat::DDFXCAPS_BLTSTRETCHX) && (caps.ddsCaps.dwCaps & plat::DDSCAPS_VIDEOMEMORY);
  offscreen.ddsCaps.dwCaps =
      plat::DDSCAPS_OFFSCREENPLAIN | (video ? plat::DDSCAPS_VIDEOMEMORY : plat::DDSCAPS_SYSTEMMEMORY);
  if (!Succeeded(draw_->CreateSurface(&offscreen, &picture_, nullptr))) {
    offscreen.ddsCaps.dwCaps = plat::DDSCAPS_OFFSCREENPLAIN | plat::DDSCAPS_SYSTEMMEMORY;
    if (!Succeeded(draw_->CreateSurface(&offscreen, &picture_, nullptr))) {
      ReleaseSurfaces();
      return -1;
    }
  }

  plat::DDSURFACEDESC2 locked{};
  locked.dwSize = sizeof locked;
  if (const plat::HRESULT hr = picture_->Lock(nullptr, &locked, plat::DDLOCK_WAIT, nullptr); !Succeeded(hr)) {
    return hr;
  }
  picture_->Unlock(nullptr);
  const plat::DDPIXELFORMAT& format = locked.ddpfPixelFormat;
  surfaceBytesPerPixel_ = 0;
  // Only 32- or 24-bit RGB is accepted, because Present writes three colour bytes per pixel at
  // that stride.
  if (format.dwFlags & plat::DDPF_RGB) {
    if (format.dwRGBBitCount == 32) surfaceBytesPerPixel_ = 4;
    if (format.dwRGBBitCount == 24) surfaceBytesPerPixel_ = 3;
  }
  if (surfaceBytesPerPixel_ == 0) {
    ReleaseSurfaces();  // still pictures need a 24- or 32-bit display
    return -1;
  }

  if (!Succeeded(draw_->CreateClipper(0, &clipper_, nullptr)) ||
      !Succeeded(clipper_->SetHWnd(0, window_)) || !Succeeded(primary_->SetClipper(clipper_))) {
    ReleaseSurfaces();
    return -1;
  }
  width_ = width;
  height_ = height;
  return 0;
}

void ImageMan::ReleaseSurfaces() {
  ReleaseObject(picture_);
  width_ = 0;
  height_ = 0;
  ReleaseObject(clipper_);
  ReleaseObject(primary_);
  if (draw_ != nullptr) {
    draw_->RestoreDisplayMode();
    draw_->SetCooperativeLevel(window_, plat::DDSCL_NORMAL);
    ReleaseObject(draw_);
  }
}

// Overlap test against the primary screen's size: on a 1920 x 1080 screen, (-100, 50, 200, 300)
// meets it and is copied out unchanged, while a rectangle whose left edge is 1920 gives 0.
int32_t ClipToScreen(const plat::RECT& rect, plat::RECT* out) {
  const int32_t screenWidth = plat::GetSystemMetrics(plat::SM_CXSCREEN);
  const int32_t screenHeight = plat::GetSystemMetrics(plat::SM_CYSCREEN);
  const bool meets = rect.left < screenWidth && rect.right > 0 && rect.top < screenHeight && rect.bottom > 0 &&
                     rect.left < rect.right && rect.top < rect.bottom;
  if (!meets) return 0;
  *out = rect;
  return 1;
}
