// The headless display at 16, 24 and 32 bits: off-screen surfaces made without
// a pixel format take the display's, and blit onto the screen as they should.
#include <gtest/gtest.h>

#include <cstring>

#include "display/display_fixture.h"

namespace zorv::test {
namespace {

// Checks that at 16, 24 and 32 display bits an off-screen surface described without a pixel format
// takes the display's RGB masks, and that its pixels reach the window's client area as the
// expected screen colour, whether written through a lock or by a colour fill. Each pass sets the
// primary monitor's depth first, then makes a DirectDraw object, the primary surface and an 8x4
// picture surface, so all three are made at that depth. Depth carries one pass's expected masks,
// the raw bytes of one pixel and the 0x00RRGGBB value that pixel shows as.
struct Depth {
  uint32_t bits;
  uint32_t rMask, gMask, bMask;
  std::vector<uint8_t> pixel;  // one pixel in the format
  uint32_t shown;              // 0x00RRGGBB on the screen
};

class DisplayDepth : public HeadlessDisplay {};

TEST_F(DisplayDepth, DisplayFormatSurfacesFollowTheDepth) {
  const plat::GUID primary = plat::SideBySideDesktop(1).monitors[0].deviceGuid;
  // At 32 and 24 bits the bytes 0x30, 0x60, 0x90 are blue, green, red in memory, hence 0x906030;
  // the 16-bit pair reads little-endian as 0x9306, and its widened fields come to red 0x94, green
  // 0x61, blue 0x31.
  const std::vector<Depth> depths = {
      {32, 0xFF0000, 0xFF00, 0xFF, {0x30, 0x60, 0x90, 0x00}, 0x906030},
      {24, 0xFF0000, 0xFF00, 0xFF, {0x30, 0x60, 0x90}, 0x906030},
      // 5-6-5: red 0b10010, green 0b011000, blue 0b00110, widened by repeating their top bits.
      {16, 0xF800, 0x07E0, 0x001F, {0x06, 0x93}, 0x946131},
  };
  for (const Depth& d : depths) {
    SCOPED_TRACE(d.bits);
    plat::DeviceControls controls;
    controls.displayBits = d.bits;
    plat::SetDeviceControls(primary, controls);
    plat::HWND w = Window(10, 10, 8, 4);
    void* object = nullptr;
    ASSERT_EQ(plat::DirectDrawCreateEx(nullptr, &object, plat::IID_IDirectDraw7, nullptr), plat::DD_OK);
    auto* draw = static_cast<plat::IDirectDraw7*>(object);
    ASSERT_EQ(draw->SetCooperativeLevel(w, plat::DDSCL_NORMAL), plat::DD_OK);
    plat::DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = plat::DDSD_CAPS;
    desc.ddsCaps.dwCaps = plat::DDSCAPS_PRIMARYSURFACE;
    plat::IDirectDrawSurface7* screen = nullptr;
    ASSERT_EQ(draw->CreateSurface(&desc, &screen, nullptr), plat::DD_OK);
    desc = {};
    desc.dwSize = sizeof desc;
    // No DDSD_PIXELFORMAT flag, so the format checked after the lock is whatever the surface took
    // from the display.
    desc.dwFlags = plat::DDSD_CAPS | plat::DDSD_WIDTH | plat::DDSD_HEIGHT;
    desc.dwWidth = 8;
    desc.dwHeight = 4;
    desc.ddsCaps.dwCaps = plat::DDSCAPS_OFFSCREENPLAIN;
    plat::IDirectDrawSurface7* picture = nullptr;
    ASSERT_EQ(draw->CreateSurface(&desc, &picture, nullptr), plat::DD_OK);
    plat::DDSURFACEDESC2 locked{};
    locked.dwSize = sizeof locked;
    ASSERT_EQ(picture->Lock(nullptr, &locked, plat::DDLOCK_WAIT, nullptr), plat::DD_OK);
    EXPECT_EQ(locked.ddpfPixelFormat.dwFlags, plat::DDPF_RGB);
    EXPECT_EQ(locked.ddpfPixelFormat.dwRGBBitCount, d.bits);
    EXPECT_EQ(locked.ddpfPixelFormat.dwRBitMask, d.rMask);
    EXPECT_EQ(locked.ddpfPixelFormat.dwGBitMask, d.gMask);
    EXPECT_EQ(locked.ddpfPixelFormat.dwBBitMask, d.bMask);
    EXPECT_GE(locked.lPitch, static_cast<int32_t>(8 * d.bits / 8));
    for (uint32_t y = 0; y < 4; ++y) {
      for (uint32_t x = 0; x < 8; ++x) {
        // Rows step by lPitch, which may exceed 8 pixels' bytes; columns step by the pixel's byte
        // count, 4, 3 or 2.
        std::memcpy(static_cast<uint8_t*>(locked.lpSurface) + y * locked.lPitch + x * d.pixel.size(),
                    d.pixel.data(), d.pixel.size());
      }
    }
    ASSERT_EQ(picture->Unlock(nullptr), plat::DD_OK);
    plat::RECT dest = ClientOnScreen(w);
    ASSERT_EQ(screen->Blt(&dest, picture, nullptr, plat::DDBLT_WAIT, nullptr), plat::DD_OK);
    EXPECT_EQ(plat::ReadScreenPixel(dest.left + 3, dest.top + 2), d.shown);
    // A colour fill writes the format's own pixel.
    plat::DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = 0;
    // Zeroed first so the bytes past the pixel's size stay zero: the top byte at 24 bits, the top
    // two at 16.
    std::memcpy(&fx.dwFillColor, d.pixel.data(), d.pixel.size());
    ASSERT_EQ(picture->Blt(nullptr, nullptr, nullptr, plat::DDBLT_COLORFILL, &fx), plat::DD_OK);
    ASSERT_EQ(screen->Blt(&dest, picture, nullptr, plat::DDBLT_WAIT, nullptr), plat::DD_OK);
    EXPECT_EQ(plat::ReadScreenPixel(dest.left, dest.top), d.shown);
    plat::HDC dc = nullptr;
    // GetDC is expected to succeed at 32 bits and to fail at 16 and 24.
    EXPECT_EQ(picture->GetDC(&dc) == plat::DD_OK, d.bits == 32);
    if (dc != nullptr) picture->ReleaseDC(dc);
    picture->Release();
    screen->Release();
    draw->Release();
  }
}

}  // namespace
}  // namespace zorv::test
