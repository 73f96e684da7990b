// ImageMan on the headless display: JPEG and bitmap picture units shown in a
// window, read back from the desktop framebuffer.
#include "image_man.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/peer_programs.h"
#include "display/display_fixture.h"
#include "jpeg_picture.h"
#include "still/bgr_picture.h"
#include "still/libjpeg_maker.h"
#include "still/still_frames.h"
#include "zorv_errors.h"

namespace zorv::test {
namespace {

// The screen rectangle as blue, green, red rows.
BgrPicture Screen(const plat::RECT& r) {
  // ReadScreen gives one 0x00RRGGBB value a pixel; each is split into its low three bytes, blue
  // first, so the result compares directly with BGR pictures.
  const std::vector<uint32_t> xrgb = plat::ReadScreen(r);
  BgrPicture p{static_cast<uint32_t>(r.right - r.left), static_cast<uint32_t>(r.bottom - r.top), {}};
  p.bytes.reserve(xrgb.size() * 3);
  for (uint32_t v : xrgb) {
    p.bytes.push_back(static_cast<uint8_t>(v));
    p.bytes.push_back(static_cast<uint8_t>(v >> 8));
    p.bytes.push_back(static_cast<uint8_t>(v >> 16));
  }
  return p;
}

// What a stretch blit shows: each destination pixel the source pixel nearest
// its centre.
BgrPicture NearestStretch(const BgrPicture& s, uint32_t w, uint32_t h) {
  BgrPicture out{w, h, std::vector<uint8_t>(size_t{w} * h * 3)};
  for (uint32_t y = 0; y < h; ++y) {
    // The source row under the centre of destination row y is floor((2y + 1) * sourceHeight /
    // (2h)), done in 64 bits; stretching 144 rows to 301, row 0 takes 1 * 144 / 602 = 0 and row
    // 300 takes 601 * 144 / 602 = 143, the last source row.
    const uint32_t sy = static_cast<uint32_t>((2 * uint64_t{y} + 1) * s.height / (2 * uint64_t{h}));
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t sx = static_cast<uint32_t>((2 * uint64_t{x} + 1) * s.width / (2 * uint64_t{w}));
      std::copy(s.Pixel(sx, sy), s.Pixel(sx, sy) + 3, out.Pixel(x, y));
    }
  }
  return out;
}

// Our own encoder's JPEG of a picture (the snapshot's settings).
std::vector<uint8_t> OurJpeg(const BgrPicture& p) {
  // Raw size plus 1024 bytes of room; a buffer that is too small makes JpegWriteImage fail with
  // JPEG_ERR_BUFFER_FULL.
  std::vector<uint8_t> out(p.bytes.size() + 1024);
  JpegPictureRecord r{};
  // Init's defaults, BGR pixels to YCbCr 4:2:0 at quality 75, are the settings used, so only the
  // picture and the buffer are filled in.
  JpegInitProperties(&r);
  r.pixels = const_cast<uint8_t*>(p.bytes.data());
  r.pixelWidth = r.jpegWidth = p.width;
  r.pixelHeight = r.jpegHeight = p.height;
  r.jpegBuffer = out.data();
  r.jpegBufferSize = static_cast<uint32_t>(out.size());
  EXPECT_EQ(JpegWriteImage(&r, JPEG_WRITE_WHOLE_IMAGE_TO_MEMORY), JPEG_OK);
  // jpegSize is the number of bytes written.
  out.resize(r.jpegSize);
  JpegFreeProperties(&r);
  return out;
}

// libjpeg-turbo's decode of a JPEG (the library's own reading).
BgrPicture Decoded(const std::vector<uint8_t>& jpeg) {
  JpegPictureRecord r{};
  JpegInitProperties(&r);
  r.jpegBuffer = const_cast<uint8_t*>(jpeg.data());
  r.jpegSize = static_cast<uint32_t>(jpeg.size());
  BgrPicture p;
  // Two reads: the parameters give the sides and the component count, then the whole picture fills
  // a buffer of that size; if the header cannot be read, an empty picture is returned.
  if (JpegReadImage(&r, JPEG_READ_PARAMS_FROM_MEMORY) == JPEG_OK) {
    p = {r.jpegWidth, r.jpegHeight, std::vector<uint8_t>(size_t{r.jpegWidth} * r.jpegHeight * 3)};
    r.pixels = p.bytes.data();
    r.pixelWidth = r.jpegWidth;
    r.pixelHeight = r.jpegHeight;
    // One component asks for grey decoding, any other count for YCbCr.
    r.jpegColor = r.jpegChannels == 1 ? JPEG_COLOR_GREY : JPEG_COLOR_YCBCR;
    EXPECT_EQ(JpegReadImage(&r, JPEG_READ_WHOLE_IMAGE_FROM_MEMORY), JPEG_OK);
  }
  JpegFreeProperties(&r);
  return p;
}

// One ImageMan lives for the whole test, so successive Show calls can be checked for reused or
// replaced surfaces.
class StillPicture : public HeadlessDisplay {
 protected:
  // Binds the window before each frame and returns InputImage's result unchanged.
  int32_t Show(plat::HWND window, const Bytes& frame) {
    image_.SetWindow(window);
    return image_.InputImage(frame.data(), static_cast<int32_t>(frame.size()));
  }

  ImageMan image_;
};

// A JPEG that ffmpeg wrote, in a window of its size, shows exactly what
// libjpeg-turbo's own decode of it gives.
TEST_F(StillPicture, FfmpegJpegInAWindowOfItsSizeShowsLibjpegsDecodeExactly) {
  PeerPrograms peer;
  // The test is skipped when ffmpeg cannot be run.
  if (std::system("ffmpeg -hide_banner -loglevel quiet -version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
  }
  const BgrPicture p = MakePattern(352, 288);
  peer.Write("in.bgr", p.bytes);
  ASSERT_TRUE(peer.Run("-f rawvideo -pix_fmt bgr24 -s 352x288 -i " + peer.Arg("in.bgr") +
                       " -pix_fmt yuvj420p " + peer.Arg("in.jpg")));
  const std::vector<uint8_t> jpeg = peer.Read("in.jpg");
  const BgrPicture libjpeg = LibjpegDecodeBgr(jpeg);
  ASSERT_EQ(libjpeg.width, 352u);
  ASSERT_EQ(libjpeg.height, 288u);
  plat::HWND w = Window(100, 80, 352, 288);
  ASSERT_EQ(Show(w, PictureFrame(kJpegUnit, jpeg)), 0);
  // The window matches the picture's size, so there is no stretch and the screen must equal
  // libjpeg's decode byte for byte.
  EXPECT_EQ(Screen(ClientOnScreen(w)).bytes, libjpeg.bytes);
}

TEST_F(StillPicture, ALargerWindowShowsThePictureStretched) {
  const BgrPicture p = MakePattern(176, 144);
  const std::vector<uint8_t> jpeg = OurJpeg(p);
  plat::HWND w = Window(0, 0, 500, 301);
  ASSERT_EQ(Show(w, PictureFrame(kJpegUnit, jpeg)), 0);
  // The expectation stretches the decoded JPEG, not the pattern, since encoding loses detail;
  // 176x144 into 500x301 scales the two sides by different factors.
  EXPECT_EQ(Screen(ClientOnScreen(w)).bytes, NearestStretch(Decoded(jpeg), 500, 301).bytes);
  const std::vector<plat::PresentRecord> log = plat::PresentLog();
  // One present for the shown picture, to this window, from an RGB source.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].window, w);
  EXPECT_EQ(log[0].sourceFormat, plat::kPresentRgb);
}

TEST_F(StillPicture, AGreyJpegShowsGrey) {
  const BgrPicture p = MakePattern(120, 90, true);
  plat::HWND w = Window(10, 10, 120, 90);
  ASSERT_EQ(Show(w, PictureFrame(kJpegUnit, GreyJpeg(p))), 0);
  const BgrPicture shown = Screen(ClientOnScreen(w));
  // Every shown pixel must have equal blue, green and red bytes.
  for (size_t i = 0; i < shown.bytes.size(); i += 3) {
    ASSERT_TRUE(shown.bytes[i] == shown.bytes[i + 1] && shown.bytes[i] == shown.bytes[i + 2]) << i;
  }
  // The comparison with the pattern allows for JPEG loss: at least 35 dB.
  EXPECT_GE(Psnr(shown, p), 35.0);
}

TEST_F(StillPicture, BitmapsOf24And32BitsShowExactlyFirstRowOnTop) {
  for (uint16_t bits : {uint16_t{24}, uint16_t{32}}) {
    SCOPED_TRACE(bits);
    const BgrPicture p = MakePattern(97, 61);
    plat::HWND w = Window(200, 100, 97, 61);
    // Exact equality at both depths means the rows land top-down and each pixel's colour bytes
    // reach the screen unchanged.
    ASSERT_EQ(Show(w, PictureFrame(kBitmapUnit, BitmapUnitData(p, bits, bits == 32 ? 3 : 0))), 0);
    EXPECT_EQ(Screen(ClientOnScreen(w)).bytes, p.bytes);
  }
}

TEST_F(StillPicture, TheSameSizeReusesTheSurfacesAnotherReplacesThem) {
  plat::HWND w = Window(0, 0, 320, 240);
  ASSERT_EQ(Show(w, PictureFrame(kJpegUnit, OurJpeg(MakePattern(320, 240)))), 0);
  // Kept to compare by identity after the next picture of the same size.
  const plat::IDirectDrawSurface7* surface = image_.PictureSurface();
  const uint8_t* pixels = image_.PixelBuffer();
  ASSERT_NE(surface, nullptr);
  const BgrPicture second = MakePattern(320, 240, true);
  ASSERT_EQ(Show(w, PictureFrame(kJpegUnit, OurJpeg(second))), 0);
  // Same 320x240 sides: the surface and the pixel buffer are the same objects as before.
  EXPECT_EQ(image_.PictureSurface(), surface);
  EXPECT_EQ(image_.PixelBuffer(), pixels);
  EXPECT_GE(Psnr(Screen(ClientOnScreen(w)), second), 30.0);

  const BgrPicture small = MakePattern(64, 48);
  ASSERT_EQ(Show(w, PictureFrame(kBitmapUnit, BitmapUnitData(small, 24))), 0);
  // A 64x48 bitmap makes surfaces of its own size, and the 320x240 window shows it stretched.
  EXPECT_EQ(image_.SurfaceWidth(), 64u);
  EXPECT_EQ(image_.SurfaceHeight(), 48u);
  EXPECT_EQ(Screen(ClientOnScreen(w)).bytes, NearestStretch(small, 320, 240).bytes);
}

TEST_F(StillPicture, AFrameWithoutAPictureUnitLeavesTheWindowAlone) {
  plat::HWND w = Window(0, 0, 64, 48);
  ASSERT_EQ(Show(w, PictureFrame(kBitmapUnit, BitmapUnitData(MakePattern(64, 48), 24))), 0);
  const BgrPicture before = Screen(ClientOnScreen(w));
  // Cleared so that any present made by the next frame would show.
  plat::ClearPresentLog();
  // Neither unit is a picture unit: the 0xB1 one holds filler bytes and the 0xB5 one other data.
  const Bytes none = MakeFrame(0x21, 0, {{0xB1, Bytes(200, 0x11)}, {0xB5, {0, 0, 1, 0x19, 0x80, 1, 2}}});
  EXPECT_EQ(Show(w, none), 0);
  // The call succeeds but presents nothing, and the screen keeps the earlier picture.
  EXPECT_TRUE(plat::PresentLog().empty());
  EXPECT_EQ(Screen(ClientOnScreen(w)).bytes, before.bytes);
}

TEST_F(StillPicture, TheFirstPictureUnitOfTheFrameIsShown) {
  const BgrPicture a = MakePattern(40, 30), b = MakePattern(40, 30, true);
  plat::HWND w = Window(0, 0, 40, 30);
  // The first 0xB1 unit holds no picture unit and is passed over; of the two that do, only a is
  // shown.
  const Bytes frame = MakeFrame(0x21, 0, {{0xB1, Bytes(50, 7)},
                                          {0xB1, PictureUnit(kBitmapUnit, BitmapUnitData(a, 24))},
                                          {0xB1, PictureUnit(kBitmapUnit, BitmapUnitData(b, 24))}});
  ASSERT_EQ(Show(w, frame), 0);
  EXPECT_EQ(Screen(ClientOnScreen(w)).bytes, a.bytes);
}

TEST_F(StillPicture, DisplayDepths) {
  const plat::GUID primary = plat::SideBySideDesktop(1).monitors[0].deviceGuid;
  const BgrPicture p = MakePattern(50, 40);
  for (uint32_t bits : {16u, 24u, 32u}) {
    SCOPED_TRACE(bits);
    plat::DeviceControls controls;
    controls.displayBits = bits;
    plat::SetDeviceControls(primary, controls);
    // A fresh ImageMan for each depth, so its surfaces are made at that depth.
    ImageMan image;
    plat::HWND w = Window(0, 0, 50, 40);
    image.SetWindow(w);
    const Bytes frame = PictureFrame(kBitmapUnit, BitmapUnitData(p, 24));
    const int32_t result = image.InputImage(frame.data(), static_cast<int32_t>(frame.size()));
    // At 16 bits the picture is refused with -1 and no picture surface is kept.
    if (bits == 16) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(image.PictureSurface(), nullptr);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(Screen(ClientOnScreen(w)).bytes, p.bytes);
    }
  }
}

TEST_F(StillPicture, AWindowOnlyOnASecondaryMonitorIsNotPainted) {
  plat::ConfigureDesktop(plat::SideBySideDesktop(2));
  // x = 2020 puts the whole window on the secondary monitor; the call still returns 0 but presents
  // nothing.
  plat::HWND w = Window(1920 + 100, 100, 64, 48);
  const BgrPicture before = Screen(ClientOnScreen(w));
  EXPECT_EQ(Show(w, PictureFrame(kBitmapUnit, BitmapUnitData(MakePattern(64, 48), 24))), 0);
  EXPECT_TRUE(plat::PresentLog().empty());
  EXPECT_EQ(Screen(ClientOnScreen(w)).bytes, before.bytes);
  // Across both monitors it is shown, on the primary one's part.
  plat::HWND across = Window(1920 - 32, 0, 64, 48);
  EXPECT_EQ(Show(across, PictureFrame(kBitmapUnit, BitmapUnitData(MakePattern(64, 48), 24))), 0);
  // The 64-wide window from x = 1888 spans both monitors and gets one present.
  EXPECT_EQ(plat::PresentLog().size(), 1u);
}

TEST_F(StillPicture, LostSurfacesFailOnceAndAreRestoredForTheNextPicture) {
  plat::HWND w = Window(0, 0, 64, 48);
  const BgrPicture p = MakePattern(64, 48);
  const Bytes frame = PictureFrame(kBitmapUnit, BitmapUnitData(p, 24));
  ASSERT_EQ(Show(w, frame), 0);
  // Losing the surfaces makes the next picture fail with -1; the one after that is shown exactly,
  // so the failed call left them restorable.
  plat::ChangeDisplayMode(nullptr);
  EXPECT_EQ(Show(w, frame), -1);
  EXPECT_EQ(Show(w, frame), 0);
  EXPECT_EQ(Screen(ClientOnScreen(w)).bytes, p.bytes);
}

TEST_F(StillPicture, FailingDisplayCallsGiveMinusOne) {
  const plat::GUID primary = plat::SideBySideDesktop(1).monitors[0].deviceGuid;
  plat::HWND w = Window(0, 0, 64, 48);
  const Bytes frame = PictureFrame(kBitmapUnit, BitmapUnitData(MakePattern(64, 48), 24));
  // Each listed call fails once with a generic error, giving -1; after the controls are reset the
  // same ImageMan shows the frame, so no such failure leaves it stuck.
  for (plat::DisplayCall call : {plat::DisplayCall::kDirectDrawCreate, plat::DisplayCall::kSetCooperativeLevel,
                                 plat::DisplayCall::kGetCaps, plat::DisplayCall::kCreateClipper,
                                 plat::DisplayCall::kSetHWnd, plat::DisplayCall::kSetClipper, plat::DisplayCall::kBlt,
                                 plat::DisplayCall::kUnlock}) {
    SCOPED_TRACE(static_cast<int>(call));
    ImageMan image;
    image.SetWindow(w);
    // The first unlock is the one after reading the surface's format.
    plat::FailDisplayCall(primary, call, plat::DDERR_GENERIC, call == plat::DisplayCall::kUnlock ? 1 : 0);
    EXPECT_EQ(image.InputImage(frame.data(), static_cast<int32_t>(frame.size())), -1);
    plat::ResetDisplayControls();
    EXPECT_EQ(image.InputImage(frame.data(), static_cast<int32_t>(frame.size())), 0);
  }
  // The lock that reads the surface's format gives its own result.
  ImageMan image;
  image.SetWindow(w);
  plat::FailDisplayCall(primary, plat::DisplayCall::kLock, plat::DDERR_SURFACEBUSY);
  // A failing lock returns its own code, DDERR_SURFACEBUSY, instead of -1.
  EXPECT_EQ(image.InputImage(frame.data(), static_cast<int32_t>(frame.size())), plat::DDERR_SURFACEBUSY);
  // Video memory refused: the surface goes into system memory.
  plat::DeviceControls controls;
  controls.videoMemoryBytes = 1024;
  // 1024 bytes of video memory cannot hold a 64x48 surface of 3072 pixels, yet the picture is
  // still shown.
  plat::SetDeviceControls(primary, controls);
  EXPECT_EQ(image.InputImage(frame.data(), static_cast<int32_t>(frame.size())), 0);
  // Both refused: -1 (a second failure of surface creation, after the primary).
  plat::FailDisplayCall(primary, plat::DisplayCall::kCreateSurface, plat::DDERR_OUTOFMEMORY, 1, 2);
  // A new 32x24 size forces new surfaces, since the same size would reuse them.
  const Bytes other = PictureFrame(kBitmapUnit, BitmapUnitData(MakePattern(32, 24), 24));
  EXPECT_EQ(image.InputImage(other.data(), static_cast<int32_t>(other.size())), -1);
}

// A JPEG whose frame header claims other dimensions.
std::vector<uint8_t> WithSides(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
  // Starts after the SOI marker and patches only the first SOF0 segment: after FF C0 come a
  // two-byte length and one precision byte, then the height and the width as big-endian 16-bit
  // values at i + 5 and i + 7. Without SOF0 the data comes back unchanged.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(height);
      jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  return jpeg;
}

Bytes BitmapWith(uint32_t offset, uint32_t value, size_t size = 4, int32_t trim = 0) {
  Bytes b = BitmapUnitData(MakePattern(8, 4), 24);
  // Writes value little-endian over size bytes at offset of an 8x4 24-bit bitmap unit, then
  // shortens it by -trim bytes; the cases below use offset 4 for the width, 8 for the height, 14
  // for the bit count and 32 for the colour-table count.
  for (size_t i = 0; i < size; ++i) b[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  b.resize(static_cast<size_t>(static_cast<int64_t>(b.size()) + trim));
  return b;
}

TEST_F(StillPicture, BadFramesAndUnitsAreRefused) {
  plat::HWND w = Window(0, 0, 64, 48);
  const std::vector<uint8_t> jpeg = OurJpeg(MakePattern(16, 16));
  Bytes good = PictureFrame(kBitmapUnit, BitmapUnitData(MakePattern(8, 4), 24));
  Bytes noMagic = good;
  noMagic[3] = 0x72;
  Bytes overrun = good;
  // A 0xB1 unit header at offset 24 whose upper 24 bits give the whole frame's size, more bytes
  // than remain after offset 24.
  StoreLE32(overrun.data() + 24, (static_cast<uint32_t>(good.size()) << 8) | 0xB1);
  struct Case {
    const char* name;
    Bytes frame;
    int32_t result;
  };
  const std::vector<Case> cases = {
      {"short frame", Bytes(good.begin(), good.begin() + 32), -1},
      {"no magic", noMagic, ZORV_ERR_INVALID_ARG},
      {"record past the end", overrun, -1},
      {"other subtype", PictureFrame(0x82, BitmapUnitData(MakePattern(8, 4), 24)), -1},
      {"bitmap header cut", PictureFrame(kBitmapUnit, Bytes(39, 0)), -1},
      {"bitmap rows cut", PictureFrame(kBitmapUnit, BitmapWith(0, 40, 4, -1)), -1},
      {"bitmap colour table past the end", PictureFrame(kBitmapUnit, BitmapWith(32, 0x40000000)), -1},
      {"bitmap colour table wraps 32 bits", PictureFrame(kBitmapUnit, BitmapWith(32, 0xFFFFFFF6)), -1},
      {"bitmap width 0", PictureFrame(kBitmapUnit, BitmapWith(4, 0)), -1},
      {"bitmap negative height", PictureFrame(kBitmapUnit, BitmapWith(8, 0xFFFFFFFC)), -1},
      {"bitmap huge sides", PictureFrame(kBitmapUnit, BitmapWith(4, 0x7FFFFFFF)), -1},
      {"bitmap 16 bits", PictureFrame(kBitmapUnit, BitmapWith(14, 16, 2)), -1},
      {"bitmap 8 bits", PictureFrame(kBitmapUnit, BitmapWith(14, 8, 2)), -1},
      {"four-component JPEG", PictureFrame(kJpegUnit, CmykJpeg(16, 16)), -1},
      {"JPEG wider than 8192", PictureFrame(kJpegUnit, WithSides(jpeg, 8193, 16)), -1},
      {"JPEG of 65535 x 65535", PictureFrame(kJpegUnit, WithSides(jpeg, 65535, 65535)), -1},
      {"JPEG cut in its header", PictureFrame(kJpegUnit, std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 100)), -1},
      {"not a JPEG", PictureFrame(kJpegUnit, Bytes(300, 0x55)), -1},
  };
  for (const Case& c : cases) {
    // The same image_ sees every case, so each refusal must leave it without a JPEG buffer, and
    // the good frame at the end shows it still works.
    EXPECT_EQ(Show(w, c.frame), c.result) << c.name;
    EXPECT_EQ(image_.PixelBuffer(), nullptr) << c.name << ": no JPEG buffer was sized";
  }
  // Null data with a non-zero size is refused with -1.
  EXPECT_EQ(image_.InputImage(nullptr, 100), -1);
  EXPECT_EQ(Show(w, good), 0);
}

}  // namespace
}  // namespace zorv::test
