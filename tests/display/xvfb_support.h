// The SDL2 display back end under an Xvfb server of the test's own, and what
// the X server shows, grabbed with ffmpeg's x11grab.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/display_fixture.h"

namespace zorv::test {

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

// The desktop from now on: SDL2 on the server's display, or headless again
// (which SDL must be before its server goes).
inline void UseSdlOn(const Xvfb& server) {
  setenv("ZORV_DISPLAY", "sdl2", 1);
  setenv("DISPLAY", server.Display().c_str(), 1);
  plat::ResetDesktop();
}
inline void UseHeadless() {
  setenv("ZORV_DISPLAY", "headless", 1);
  plat::ResetDesktop();
}

inline bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The screen rectangle as x11grab gives it, bgr0 bytes as 0x00RRGGBB words.
inline std::vector<uint32_t> Grab(const std::string& display, const plat::RECT& r) {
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

class SdlDisplay : public HeadlessDisplay {
 protected:
  void TearDown() override {
    HeadlessDisplay::TearDown();
    setenv("ZORV_DISPLAY", "headless", 1);
    plat::ResetDesktop();
  }
};

}  // namespace zorv::test
