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
#include "platform/display/gdi.h"
#include "video_render.h"

// SDL and the D-Bus library it opens keep process-wide state until SDL_Quit,
// which the display layer leaves to the process (the sound layer may still use
// SDL), so the leak checker is told to overlook them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\nleak:libdbus\n"; }

namespace zorv::test {
namespace {

// An Xvfb server of its own on a display number it picks (-displayfd).
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buffer[32] = {};
    ssize_t n = 0, got = 0;
    while (got < ssize_t(sizeof buffer) - 1 && (n = read(fds[0], buffer + got, sizeof buffer - 1 - got)) > 0) {
      got += n;
      if (buffer[got - 1] == '\n') break;
    }
    close(fds[0]);
    if (got > 0) display_ = ":" + std::string(buffer, buffer + got - (buffer[got - 1] == '\n'));
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The screen rectangle as x11grab gives it, bgr0 bytes as 0x00RRGGBB words.
std::vector<uint32_t> Grab(const std::string& display, const plat::RECT& r) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  const std::string command = "ffmpeg -hide_banner -loglevel error -f x11grab -draw_mouse 0 -video_size " + std::to_string(w) + "x" +
                              std::to_string(h) + " -i " + display + "+" + std::to_string(r.left) + "," +
                              std::to_string(r.top) + " -frames:v 1 -f rawvideo -pix_fmt bgr0 -";
  std::vector<uint32_t> pixels(size_t(w) * h);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  const size_t got = std::fread(pixels.data(), 4, pixels.size(), pipe);
  pclose(pipe);
  if (got != pixels.size()) return {};
  for (uint32_t& p : pixels) p &= 0xFFFFFF;
  return pixels;
}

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

class SdlDisplay : public HeadlessDisplay {
 protected:
  void TearDown() override {
    HeadlessDisplay::TearDown();
    setenv("ZORV_DISPLAY", "headless", 1);
    plat::ResetDesktop();
  }
};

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
