// Shared by the display tests: a headless desktop with default device controls
// for each test, windows that go away with it, and test pictures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/display/ddraw.h"
#include "platform/display/display_controls.h"
#include "platform/display/monitors.h"
#include "platform/display/window.h"
#include "platform/display/yuv_kernels.h"

namespace zorv::test {

class HeadlessDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZORV_DISPLAY", "headless", 1);
    unsetenv("ZORV_MONITORS");
    plat::ResetDesktop();
    plat::ResetDisplayControls();
    plat::ClearPresentLog();
  }
  void TearDown() override {
    for (plat::HWND w : windows_) plat::DestroyWindow(w);
    plat::ResetDisplayControls();
  }

  // A window whose client area is exactly the rectangle given (a frame around
  // it when asked).
  plat::HWND Window(int32_t x, int32_t y, int32_t width, int32_t height, bool frame = false, bool visible = true) {
    const uint32_t style = (frame ? plat::WS_OVERLAPPEDWINDOW : plat::WS_POPUP) | (visible ? plat::WS_VISIBLE : 0);
    plat::RECT r{x, y, x + width, y + height};
    plat::AdjustWindowRect(&r, style, false);
    plat::HWND w = plat::CreateWindowA("test", style, r.left, r.top, r.right - r.left, r.bottom - r.top);
    windows_.push_back(w);
    return w;
  }

  static plat::RECT ClientOnScreen(plat::HWND w) {
    plat::RECT c;
    plat::POINT o{0, 0};
    plat::GetClientRect(w, &c);
    plat::ClientToScreen(w, &o);
    return {o.x, o.y, o.x + c.right, o.y + c.bottom};
  }

  std::vector<plat::HWND> windows_;
};

// An I420 picture of exactly width x height x 3 / 2 bytes: gradients that move
// with the seed, so neighbouring pixels and chroma samples differ.
inline std::vector<uint8_t> TestPicture(uint32_t width, uint32_t height, uint32_t seed) {
  std::vector<uint8_t> p(size_t{width} * height * 3 / 2);
  uint8_t* y = p.data();
  uint8_t* u = y + size_t{width} * height;
  uint8_t* v = u + size_t{width / 2} * (height / 2);
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) y[size_t{r} * width + c] = static_cast<uint8_t>(16 + (3 * c + 5 * r + seed) % 220);
  }
  for (uint32_t r = 0; r < height / 2; ++r) {
    for (uint32_t c = 0; c < width / 2; ++c) {
      u[size_t{r} * (width / 2) + c] = static_cast<uint8_t>(40 + (7 * c + r + seed) % 180);
      v[size_t{r} * (width / 2) + c] = static_cast<uint8_t>(40 + (c + 11 * r + 2 * seed) % 180);
    }
  }
  return p;
}

// What a 1:1 present of the picture shows: 0x00RRGGBB, row by row.
inline std::vector<uint32_t> ExpectedPixels(const std::vector<uint8_t>& picture, uint32_t width, uint32_t height) {
  std::vector<uint32_t> out(size_t{width} * height);
  const uint8_t* y = picture.data();
  const uint8_t* u = y + size_t{width} * height;
  const uint8_t* v = u + size_t{width / 2} * (height / 2);
  for (uint32_t r = 0; r < height; ++r) {
    plat::yuv::RowXrgbScalar(out.data() + size_t{r} * width, y + size_t{r} * width, u + size_t{r / 2} * (width / 2),
                             v + size_t{r / 2} * (width / 2), 0, width);
  }
  return out;
}

}  // namespace zorv::test
