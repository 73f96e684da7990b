// Still pictures in SDL2 windows under Xvfb: what the X server shows (ffmpeg's
// x11grab) equals the layer's framebuffer, and a bitmap shows exactly.
#include <gtest/gtest.h>

#include "display/xvfb_support.h"
#include "image_man.h"
#include "jpeg_picture.h"
#include "still/bgr_picture.h"
#include "still/libjpeg_maker.h"
#include "still/still_frames.h"

// SDL keeps process-wide state until SDL_Quit, which the display layer leaves
// to the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\nleak:libdbus\n"; }

namespace zorv::test {
namespace {

// Packs each blue, green, red triple into one 32-bit value with blue in the low byte, red in bits
// 16 to 23 and the top byte zero, the form the last check compares plat::ReadScreen with; e.g.
// bytes 0x10, 0x20, 0x30 give 0x00302010.
std::vector<uint32_t> Xrgb(const BgrPicture& p) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < p.bytes.size(); i += 3) {
    out.push_back(uint32_t{p.bytes[i]} | uint32_t{p.bytes[i + 1]} << 8 | uint32_t{p.bytes[i + 2]} << 16);
  }
  return out;
}

TEST_F(SdlDisplay, StillPicturesUnderXvfbShowWhatTheFramebufferHolds) {
  if (!HaveProgram("Xvfb") || !HaveProgram("ffmpeg")) GTEST_SKIP() << "needs Xvfb and ffmpeg";
  Xvfb server;
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  // Both variables are set before ResetDesktop so that the reset picks the SDL2 backend and the
  // new X display; the next assertion checks that it did.
  setenv("ZORV_DISPLAY", "sdl2", 1);
  setenv("DISPLAY", server.Display().c_str(), 1);
  plat::ResetDesktop();
  ASSERT_EQ(plat::DisplayBackendName(), "sdl2");

  const BgrPicture bitmap = MakePattern(150, 90);
  const BgrPicture grey = MakePattern(120, 80, true);
  plat::HWND exact = Window(30, 40, 150, 90);
  plat::HWND stretched = Window(400, 100, 300, 200, true);  // framed, stretched
  ImageMan one, two;
  one.SetWindow(exact);
  two.SetWindow(stretched);
  // The bitmap goes in at 32 bits a pixel, so each pixel carries a fourth 0x7F byte, yet the final
  // check expects the framebuffer to hold a zero top byte.
  const Bytes bmpFrame = PictureFrame(kBitmapUnit, BitmapUnitData(bitmap, 32));
  // GreyJpeg keeps only the blue channel of the grey pattern and encodes it with one component, a
  // kind of JPEG ffmpeg does not write.
  const Bytes jpegFrame = PictureFrame(kJpegUnit, GreyJpeg(grey));
  ASSERT_EQ(one.InputImage(bmpFrame.data(), static_cast<int32_t>(bmpFrame.size())), 0);
  ASSERT_EQ(two.InputImage(jpegFrame.data(), static_cast<int32_t>(jpegFrame.size())), 0);
  plat::FlushDisplay();

  // For each window, what the X server shows over the client area, grabbed through ffmpeg, must
  // equal the layer's own framebuffer; the sizes are asserted first so a short grab fails plainly
  // instead of as a long vector diff.
  for (plat::HWND window : {exact, stretched}) {
    const plat::RECT client = ClientOnScreen(window);
    const std::vector<uint32_t> framebuffer = plat::ReadScreen(client);
    const std::vector<uint32_t> grabbed = Grab(server.Display(), client);
    ASSERT_EQ(grabbed.size(), framebuffer.size());
    EXPECT_EQ(grabbed, framebuffer);
  }
  // Only the window shown at its own size is compared with the source pixels; the other one is
  // stretched from a lossy JPEG, so it is checked against the framebuffer alone.
  EXPECT_EQ(plat::ReadScreen(ClientOnScreen(exact)), Xrgb(bitmap));
  // Back to the headless backend so that tests after this one in the same process do not draw
  // through SDL2.
  setenv("ZORV_DISPLAY", "headless", 1);
  plat::ResetDesktop();
}

}  // namespace
}  // namespace zorv::test
