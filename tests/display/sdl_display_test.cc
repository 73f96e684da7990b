// The SDL2 back end under Xvfb: what the X server shows of a window, grabbed
// with ffmpeg's x11grab, equals the layer's framebuffer.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/display_fixture.h"
#include "display/xvfb_support.h"
#include "platform/display/gdi.h"
#include "video_render.h"

// SDL and the D-Bus library it opens keep process-wide state until SDL_Quit,
// which the display layer leaves to the process (the sound layer may still use
// SDL), so the leak checker is told to overlook them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\nleak:libdbus\n"; }

namespace zorv::test {
namespace {

void Cross(plat::HDC dc, int32_t width, int32_t height, uint32_t, uint32_t) {
  plat::HPEN pen = plat::CreatePen(plat::PS_SOLID, 2, plat::RGB(255, 40, 0));
  plat::HGDIOBJ old = plat::SelectObject(dc, pen);
  plat::MoveToEx(dc, 0, 0, nullptr);
  plat::LineTo(dc, width, height);
  plat::SetBkMode(dc, plat::TRANSPARENT);
  plat::SetTextColor(dc, plat::RGB(255, 255, 255));
  plat::RECT text{4, 4, 60, 20};
  plat::DrawTextA(dc, "Cam 1", -1, &text, 0);
  plat::SelectObject(dc, old);
  plat::DeleteObject(pen);
}

using plat::HWND;

TEST_F(SdlDisplay, AWindowUnderXvfbShowsWhatTheFramebufferHolds) {
  if (!HaveProgram("Xvfb") || !HaveProgram("ffmpeg")) GTEST_SKIP() << "needs Xvfb and ffmpeg";
  // A display that does not answer: the layer falls back to headless.
  setenv("ZORV_DISPLAY", "sdl2", 1);
  setenv("DISPLAY", ":31999", 1);
  plat::ResetDesktop();
  EXPECT_EQ(plat::DisplayBackendName(), "headless");

  Xvfb server;
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", server.Display().c_str(), 1);
  plat::ResetDesktop();
  ASSERT_EQ(plat::DisplayBackendName(), "sdl2");
  // The desktop is SDL's display.
  EXPECT_EQ(plat::GetSystemMetrics(plat::SM_CXSCREEN), 1280);
  EXPECT_EQ(plat::GetSystemMetrics(plat::SM_CYSCREEN), 720);

  const uint32_t w = 160, h = 96;
  const std::vector<uint8_t> picture = TestPicture(w, h, 21);
  HWND whole = Window(40, 30, w, h);
  HWND stretched = Window(300, 200, 2 * w + 20, 2 * h + 10);
  VideoRender one, two;
  ASSERT_GE(one.Open(whole, w, h), 0);
  ASSERT_EQ(one.ShowFrame(picture.data(), w, h, nullptr, nullptr, nullptr), 1);
  two.RegOnDrawCallBack(Cross, 0, 0);
  ASSERT_GE(two.Open(stretched, w, h), 0);
  ASSERT_EQ(two.ShowFrame(picture.data(), w, h, nullptr, nullptr, nullptr), 1);
  plat::FlushDisplay();

  for (HWND window : {whole, stretched}) {
    const plat::RECT client = ClientOnScreen(window);
    const std::vector<uint32_t> framebuffer = plat::ReadScreen(client);
    const std::vector<uint32_t> grabbed = Grab(server.Display(), client);
    ASSERT_EQ(grabbed.size(), framebuffer.size());
    for (size_t i = 0; i < grabbed.size(); ++i) {
      ASSERT_EQ(grabbed[i], framebuffer[i]) << "pixel " << i % (client.right - client.left) << ","
                                            << i / (client.right - client.left);
    }
  }
  EXPECT_EQ(plat::ReadScreen(ClientOnScreen(whole)), ExpectedPixels(picture, w, h));
  // Leave SDL before the server goes.
  setenv("ZORV_DISPLAY", "headless", 1);
  plat::ResetDesktop();
}

}  // namespace
}  // namespace zorv::test
