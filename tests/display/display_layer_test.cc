// The display layer on its own: windows, surfaces, blits, device contexts and
// the test controls, read back from the headless framebuffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display/display_fixture.h"
#include "platform/display/gdi.h"

namespace zorv::test {
namespace {

using namespace plat;

// Opens a DirectDraw object for the device with the given GUID (null is passed straight through)
// and sets the normal cooperative level, so the helpers below can create a primary surface at
// once; the object is released when the Device goes out of scope.
struct Device {
  IDirectDraw7* dd = nullptr;
  explicit Device(const GUID* guid = nullptr) {
    void* object = nullptr;
    EXPECT_EQ(DirectDrawCreateEx(guid, &object, IID_IDirectDraw7, nullptr), DD_OK);
    dd = static_cast<IDirectDraw7*>(object);
    if (dd) {
      // Needed before a primary surface can be made: without it CreateSurface answers
      // DDERR_NOCOOPERATIVELEVELSET, as the device-lookup test checks.
      EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    }
  }
  ~Device() {
    // dd stays null when creation failed, so the check keeps the destructor from calling through
    // null.
    if (dd) dd->Release();
  }
  IDirectDrawSurface7* Primary() {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface7* s = nullptr;
    EXPECT_EQ(dd->CreateSurface(&d, &s, nullptr), DD_OK);
    return s;
  }
  // Returns the HRESULT instead of asserting, so tests can check the failures; fourCc 0 leaves the
  // pixel format out and gives the display format, four bytes per pixel; memory is OR'ed into the
  // caps, typically DDSCAPS_SYSTEMMEMORY, DDSCAPS_VIDEOMEMORY or 0.
  HRESULT Offscreen(uint32_t w, uint32_t h, uint32_t fourCc, uint32_t memory, IDirectDrawSurface7** s) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.dwWidth = w;
    d.dwHeight = h;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | memory;
    if (fourCc != 0) {
      d.dwFlags |= DDSD_PIXELFORMAT;
      d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
      d.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
      d.ddpfPixelFormat.dwFourCC = fourCc;
    }
    return dd->CreateSurface(&d, s, nullptr);
  }
  // A clipper bound to the window; set on the primary surface, it limits blits to that window's
  // client area.
  IDirectDrawClipper* ClipperFor(HWND w) {
    IDirectDrawClipper* c = nullptr;
    EXPECT_EQ(dd->CreateClipper(0, &c, nullptr), DD_OK);
    EXPECT_EQ(c->SetHWnd(0, w), DD_OK);
    return c;
  }
};

// Writes an I420 picture into a locked YV12 or YUY2 surface.
void Upload(IDirectDrawSurface7* s, const std::vector<uint8_t>& picture, uint32_t w, uint32_t h) {
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  // ASSERT_EQ in a void function returns early on failure, so nothing is written through an
  // unlocked surface.
  ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  auto* m = static_cast<uint8_t*>(d.lpSurface);
  const uint8_t* y = picture.data();
  const uint8_t* u = y + size_t{w} * h;
  const uint8_t* v = u + size_t{w / 2} * (h / 2);
  // YV12 holds the Y plane at lPitch, then V, then U, each chroma plane at half the pitch and half
  // the height; I420 has U before V, so the chroma planes swap places here.
  if (d.ddpfPixelFormat.dwFourCC == FOURCC_YV12) {
    for (uint32_t r = 0; r < h; ++r) std::memcpy(m + r * d.lPitch, y + r * w, w);
    // The V plane starts right after h rows of Y at the full pitch.
    uint8_t* vp = m + d.lPitch * h;
    uint8_t* up = vp + (d.lPitch / 2) * (h / 2);
    for (uint32_t r = 0; r < h / 2; ++r) {
      std::memcpy(vp + r * (d.lPitch / 2), v + r * (w / 2), w / 2);
      std::memcpy(up + r * (d.lPitch / 2), u + r * (w / 2), w / 2);
    }
  } else {
    // YUY2 packs each pixel pair as Y0 U Y1 V in four bytes; two surface rows share one I420
    // chroma row, so row 3, column 4 takes u[1 * (w / 2) + 2].
    for (uint32_t r = 0; r < h; ++r) {
      for (uint32_t c = 0; c < w; c += 2) {
        // Two bytes per pixel, so pixel c starts 2 * c bytes into the row.
        uint8_t* px = m + r * d.lPitch + 2 * c;
        px[0] = y[r * w + c], px[1] = u[(r / 2) * (w / 2) + c / 2], px[2] = y[r * w + c + 1],
        px[3] = v[(r / 2) * (w / 2) + c / 2];
      }
    }
  }
  ASSERT_EQ(s->Unlock(nullptr), DD_OK);
}

// Each test gets the fixture's headless desktop, reset controls and cleared present log.
class DisplayLayer : public HeadlessDisplay {};

TEST_F(DisplayLayer, WindowsHaveAFrameAroundTheirClientArea) {
  HWND framed = Window(100, 200, 320, 240, true);
  RECT client, window;
  ASSERT_TRUE(GetClientRect(framed, &client));
  ASSERT_TRUE(GetWindowRect(framed, &window));
  EXPECT_EQ(client.right, 320);
  EXPECT_EQ(client.bottom, 240);
  EXPECT_EQ(ClientOnScreen(framed).left, 100);
  EXPECT_EQ(ClientOnScreen(framed).top, 200);
  // The frame is SM_CXFRAME wide on the left; above the client area sit the frame and the caption.
  EXPECT_EQ(window.left, 100 - GetSystemMetrics(SM_CXFRAME));
  EXPECT_EQ(window.top, 200 - GetSystemMetrics(SM_CXFRAME) - GetSystemMetrics(SM_CYCAPTION));
  // The frame is painted; the client area starts black; the desktop shows elsewhere.
  EXPECT_NE(ReadScreenPixel(window.left, window.top), 0u);
  // (150, 250) lies inside the client area, which spans 100 to 420 across and 200 to 440 down.
  EXPECT_EQ(ReadScreenPixel(150, 250), 0u);
  // (1000, 1000) is outside the window, so it shows the desktop colour.
  const uint32_t desktop = ReadScreenPixel(1000, 1000);
  EXPECT_NE(desktop, 0u);

  // The outer size is kept; the client area now starts at x 700, so the old spot is uncovered.
  EXPECT_TRUE(MoveWindow(framed, 600, 200, window.right - window.left, window.bottom - window.top, true));
  EXPECT_EQ(ReadScreenPixel(150, 250), desktop);  // where it was
  // ShowWindow returns whether the window was visible before: false for the hidden one, true for
  // the framed one.
  EXPECT_FALSE(ShowWindow(Window(0, 0, 10, 10, false, false), SW_SHOW));
  EXPECT_TRUE(ShowWindow(framed, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(framed));
  EXPECT_TRUE(DestroyWindow(framed));
  EXPECT_FALSE(IsWindow(framed));
  EXPECT_FALSE(GetClientRect(framed, &client));
  // A negative width makes creation fail with a null window.
  EXPECT_EQ(CreateWindowA("x", WS_POPUP, 0, 0, -1, 5), nullptr);
  // The headless desktop is 1920 x 1080.
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
}

// Minimum pitches follow bytes per pixel: YV12's Y plane 1 (178), YUY2 2 (854 x 2 = 1708), the
// display format 4 (33 x 4 = 132); 2 x 2 is the smallest YV12 surface.
TEST_F(DisplayLayer, SurfacesAreAlignedAndLaidOutAsTheirFormat) {
  Device d;
  struct Case {
    uint32_t fourCc, width, height;
    int32_t minPitch;
  } cases[] = {{FOURCC_YV12, 178, 100, 178}, {FOURCC_YUY2, 854, 480, 1708}, {0, 33, 7, 132}, {FOURCC_YV12, 2, 2, 2}};
  for (const Case& c : cases) {
    IDirectDrawSurface7* s = nullptr;
    ASSERT_EQ(d.Offscreen(c.width, c.height, c.fourCc, DDSCAPS_SYSTEMMEMORY, &s), DD_OK) << c.width;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    ASSERT_EQ(s->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
    // The surface memory is 64-byte aligned and each pitch a multiple of 32.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(desc.lpSurface) % 64, 0u);
    EXPECT_EQ(desc.lPitch % 32, 0);
    EXPECT_GE(desc.lPitch, c.minPitch);
    EXPECT_EQ(desc.dwWidth, c.width);
    EXPECT_EQ(desc.ddpfPixelFormat.dwFourCC, c.fourCc);
    // A surface can be locked only once at a time, and unlocked only while locked.
    EXPECT_EQ(s->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
    EXPECT_EQ(s->Unlock(nullptr), DD_OK);
    EXPECT_EQ(s->Unlock(nullptr), DDERR_NOTLOCKED);
    s->Release();
  }
  IDirectDrawSurface7* s = nullptr;
  // YV12 needs even sizes: 177 is an odd width, 99 an odd height.
  EXPECT_EQ(d.Offscreen(177, 100, FOURCC_YV12, 0, &s), DDERR_INVALIDPARAMS);
  EXPECT_EQ(d.Offscreen(176, 99, FOURCC_YV12, 0, &s), DDERR_INVALIDPARAMS);
  EXPECT_EQ(d.Offscreen(0, 10, 0, 0, &s), DDERR_INVALIDPARAMS);
  // I420 is not accepted as a surface format, although the pictures come in it.
  EXPECT_EQ(d.Offscreen(16, 16, MakeFourCc('I', '4', '2', '0'), 0, &s), DDERR_INVALIDPIXELFORMAT);
  // 16384 x 16384 x 4 bytes in the display format; the output pointer stays null after each of
  // these failures.
  EXPECT_EQ(d.Offscreen(16384, 16384, 0, 0, &s), DDERR_OUTOFMEMORY);  // 1 GiB
  EXPECT_EQ(s, nullptr);
}

TEST_F(DisplayLayer, VideoMemoryIsABudgetAndFormatsFollowTheDeviceControls) {
  // The device GUID of the one-monitor desktop's first monitor keys the controls, which must be
  // set before the Device opens it.
  const GUID primary = SideBySideDesktop(1).monitors[0].deviceGuid;
  DeviceControls controls;
  // A 1 MiB video memory budget, reported back as dwVidMemTotal.
  controls.videoMemoryBytes = 1 << 20;
  // Only YUY2 and the display format are allowed, so YV12 fails below with
  // DDERR_INVALIDPIXELFORMAT.
  controls.formats = kFormatYuy2 | kFormatDisplay;
  // With stretching off, GetCaps clears DDFXCAPS_BLTSTRETCHX.
  controls.stretchCaps = false;
  SetDeviceControls(primary, controls);
  Device d;
  DDCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(d.dd->GetCaps(&caps, nullptr), DD_OK);
  EXPECT_EQ(caps.dwFXCaps & DDFXCAPS_BLTSTRETCHX, 0u);
  EXPECT_EQ(caps.dwVidMemTotal, 1u << 20);

  IDirectDrawSurface7 *a = nullptr, *b = nullptr, *c = nullptr;
  EXPECT_EQ(d.Offscreen(640, 480, FOURCC_YV12, 0, &a), DDERR_INVALIDPIXELFORMAT);
  ASSERT_EQ(d.Offscreen(512, 512, FOURCC_YUY2, DDSCAPS_VIDEOMEMORY, &a), DD_OK);  // 512 KiB
  EXPECT_EQ(VideoMemoryInUse(primary), 512u * 1024);
  // 512 x 1024 x 2 bytes is 1 MiB, more than the 512 KiB still free.
  EXPECT_EQ(d.Offscreen(512, 1024, FOURCC_YUY2, DDSCAPS_VIDEOMEMORY, &b), DDERR_OUTOFVIDEOMEMORY);
  ASSERT_EQ(d.Offscreen(512, 1024, FOURCC_YUY2, 0, &b), DD_OK);  // falls back to system memory
  EXPECT_EQ(VideoMemoryInUse(primary), 512u * 1024);
  ASSERT_EQ(d.dd->GetCaps(&caps, nullptr), DD_OK);
  EXPECT_EQ(caps.dwVidMemFree, 512u * 1024);
  // Releasing a surface gives its bytes back, so the same 512 KiB surface fits again below.
  a->Release();
  EXPECT_EQ(VideoMemoryInUse(primary), 0u);
  ASSERT_EQ(d.Offscreen(512, 512, FOURCC_YUY2, DDSCAPS_VIDEOMEMORY, &c), DD_OK);
  b->Release();
  c->Release();
}

TEST_F(DisplayLayer, DevicesAreFoundByGuidAndOnlyDisplayDevicesHaveAPrimarySurface) {
  DesktopConfig config = SideBySideDesktop(1);
  // A device that is not a display: it can be opened but has no primary surface.
  const GUID nonDisplay{0x11111111, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  config.nonDisplayDevices.push_back(nonDisplay);
  ConfigureDesktop(config);
  void* object = nullptr;
  const GUID unknown{1, 2, 3, {4}};
  // An unknown device GUID and an unknown interface ID fail with different codes; the same GUID
  // value serves as both.
  EXPECT_EQ(DirectDrawCreateEx(&unknown, &object, IID_IDirectDraw7, nullptr), DDERR_INVALIDDIRECTDRAWGUID);
  EXPECT_EQ(DirectDrawCreateEx(nullptr, &object, unknown, nullptr), DDERR_INVALIDPARAMS);
  ASSERT_EQ(DirectDrawCreateEx(&nonDisplay, &object, IID_IDirectDraw7, nullptr), DD_OK);
  auto* dd = static_cast<IDirectDraw7*>(object);
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS;
  desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  IDirectDrawSurface7* s = nullptr;
  // The cooperative level is checked before the device kind, so this fails first with
  // DDERR_NOCOOPERATIVELEVELSET.
  EXPECT_EQ(dd->CreateSurface(&desc, &s, nullptr), DDERR_NOCOOPERATIVELEVELSET);
  ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
  EXPECT_EQ(dd->CreateSurface(&desc, &s, nullptr), DDERR_NOPRIMARY);
  dd->Release();
}

TEST_F(DisplayLayer, APresentConvertsYuvOneToOneAndClipsToTheWindow) {
  const uint32_t w = 96, h = 64;
  const std::vector<uint8_t> picture = TestPicture(w, h, 3);
  const std::vector<uint32_t> expected = ExpectedPixels(picture, w, h);
  // A fresh window and device for each format; the fixture destroys the windows in TearDown.
  for (uint32_t fourCc : {FOURCC_YV12, FOURCC_YUY2}) {
    HWND window = Window(300, 100, w, h);
    Device d;
    IDirectDrawSurface7* primary = d.Primary();
    IDirectDrawSurface7* video = nullptr;
    ASSERT_EQ(d.Offscreen(w, h, fourCc, 0, &video), DD_OK);
    Upload(video, picture, w, h);
    IDirectDrawClipper* clipper = d.ClipperFor(window);
    ASSERT_EQ(primary->SetClipper(clipper), DD_OK);
    RECT dest = ClientOnScreen(window);
    // The destination is exactly the client area and the picture's size, so the screen must equal
    // the scalar conversion pixel for pixel.
    ASSERT_EQ(primary->Blt(&dest, video, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(ReadScreen(dest), expected);

    // A rectangle beyond the client area draws only inside it, at the same scale.
    ClearPresentLog();
    // half is 48, so the wide rectangle is 192 wide, twice the picture, and reaches 48 pixels past
    // each side of the client area.
    const int32_t half = w / 2;
    RECT wide{dest.left - half, dest.top, dest.right + half, dest.bottom};
    const uint32_t besideBefore = ReadScreenPixel(dest.left - 1, dest.top);
    ASSERT_EQ(primary->Blt(&wide, video, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    // The pixel just left of the client area is untouched, so the part outside was clipped away.
    EXPECT_EQ(ReadScreenPixel(dest.left - 1, dest.top), besideBefore);
    // The log keeps the destination as asked and the clipped rectangle actually drawn.
    const std::vector<PresentRecord> log = PresentLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].window, window);
    EXPECT_EQ(log[0].sourceFormat, fourCc);
    EXPECT_EQ(log[0].dest.left, wide.left);
    EXPECT_EQ(log[0].clipped.left, dest.left);
    EXPECT_EQ(log[0].clipped.right, dest.right);
    // Pixel x of the client area shows source pixel (x + w/2) / 2 of the stretched picture.
    EXPECT_EQ(ReadScreenPixel(dest.left, dest.top), expected[w / 4]);

    // Hidden: nothing drawn, the present still logged.
    ShowWindow(window, SW_HIDE);
    // Shown again, the window is presented to once before being hidden for the logged present.
    ShowWindow(window, SW_SHOW);
    ASSERT_EQ(primary->Blt(&dest, video, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    ShowWindow(window, SW_HIDE);
    ClearPresentLog();
    ASSERT_EQ(primary->Blt(&dest, video, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(PresentLog().size(), 1u);
    // The hidden window's logged clipped rectangle has a right edge of 0.
    EXPECT_EQ(PresentLog()[0].clipped.right, 0);

    clipper->Release();
    video->Release();
    primary->Release();
  }
}

TEST_F(DisplayLayer, StretchingTakesTheNearestPixelAndUnclippedRectanglesMustFit) {
  Device d;
  IDirectDrawSurface7 *src = nullptr, *dst = nullptr;
  // A 4 x 2 display-format source and an 8 x 4 destination; null rectangles mean the whole
  // surfaces, so the blit doubles both ways.
  ASSERT_EQ(d.Offscreen(4, 2, 0, 0, &src), DD_OK);
  ASSERT_EQ(d.Offscreen(8, 4, 0, 0, &dst), DD_OK);
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  ASSERT_EQ(src->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
  for (int r = 0; r < 2; ++r) {
    // Each source pixel holds its own index r * 4 + c, so the copy shows where it came from.
    for (int c = 0; c < 4; ++c) reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(desc.lpSurface) + r * desc.lPitch)[c] = r * 4 + c;
  }
  ASSERT_EQ(src->Unlock(nullptr), DD_OK);
  ASSERT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  ASSERT_EQ(dst->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 8; ++c) {
      // Destination (r, c) takes source (r / 2, c / 2): (3, 5) reads source (1, 2), value 6.
      EXPECT_EQ(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(desc.lpSurface) + r * desc.lPitch)[c],
                uint32_t((r / 2) * 4 + c / 2));
    }
  }
  // The destination is still locked, so the blit is refused.
  EXPECT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACEBUSY);
  ASSERT_EQ(dst->Unlock(nullptr), DD_OK);
  // outside ends at x 9 in an 8-wide surface, empty has no width, beyond reads past the source's 4
  // columns.
  RECT outside{4, 0, 9, 4}, empty{2, 2, 2, 3}, beyond{0, 0, 5, 2};
  EXPECT_EQ(dst->Blt(&outside, src, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
  EXPECT_EQ(dst->Blt(&empty, src, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
  EXPECT_EQ(dst->Blt(nullptr, src, &beyond, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
  // An unknown flag bit is rejected outright.
  EXPECT_EQ(src->Blt(nullptr, dst, nullptr, 0x80000000u, nullptr), DDERR_INVALIDPARAMS);
  IDirectDrawSurface7* yuv = nullptr;
  ASSERT_EQ(d.Offscreen(8, 4, FOURCC_YUY2, 0, &yuv), DD_OK);
  // A display-format picture cannot be blitted into a YUY2 surface.
  EXPECT_EQ(yuv->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr), DDERR_UNSUPPORTED);
  yuv->Release();
  src->Release();
  dst->Release();
}

TEST_F(DisplayLayer, AYuvColourFillTakesTheValueAsOneYuy2PixelPair) {
  Device d;
  for (uint32_t fourCc : {FOURCC_YV12, FOURCC_YUY2}) {
    IDirectDrawSurface7 *yuv = nullptr, *rgb = nullptr;
    ASSERT_EQ(d.Offscreen(16, 4, fourCc, 0, &yuv), DD_OK);
    ASSERT_EQ(d.Offscreen(16, 4, 0, 0, &rgb), DD_OK);
    // For YV12 as well, the fill value is read as a YUY2 pair.
    DDBLTFX fx{sizeof(DDBLTFX), 0x80108010};  // Y 16, U 128, Y 16, V 128: black
    ASSERT_EQ(yuv->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    // The YUV surface has no DC, so it is blitted to a display-format surface and read there.
    ASSERT_EQ(rgb->Blt(nullptr, yuv, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    HDC dc = nullptr;
    ASSERT_EQ(rgb->GetDC(&dc), DD_OK);
    EXPECT_EQ(GetPixel(dc, 5, 2), RGB(0, 0, 0));
    ASSERT_EQ(rgb->ReleaseDC(dc), DD_OK);
    fx.dwFillColor = 0;  // raw zero: Y 0, U 0, V 0, which is green
    ASSERT_EQ(yuv->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    ASSERT_EQ(rgb->Blt(nullptr, yuv, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    ASSERT_EQ(rgb->GetDC(&dc), DD_OK);
    EXPECT_EQ(GetPixel(dc, 5, 2), RGB(0, 135, 0));
    ASSERT_EQ(rgb->ReleaseDC(dc), DD_OK);
    // YUV surfaces refuse a DC.
    EXPECT_EQ(yuv->GetDC(&dc), DDERR_CANTCREATEDC);
    yuv->Release();
    rgb->Release();
  }
}

TEST_F(DisplayLayer, AModeChangeLosesEverySurfaceUntilRestore) {
  Device d;
  IDirectDrawSurface7* primary = d.Primary();
  IDirectDrawSurface7* video = nullptr;
  ASSERT_EQ(d.Offscreen(16, 16, FOURCC_YV12, 0, &video), DD_OK);
  // A mode change marks every surface of the device lost: locks and blits fail until each is
  // restored.
  ChangeDisplayMode(nullptr);
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  EXPECT_EQ(video->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DDERR_SURFACELOST);
  EXPECT_EQ(primary->Blt(nullptr, video, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST);
  EXPECT_EQ(primary->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(video->Restore(), DD_OK);
  EXPECT_EQ(primary->Restore(), DD_OK);
  EXPECT_EQ(primary->Blt(nullptr, video, nullptr, DDBLT_WAIT, nullptr), DD_OK);

  // A new desktop: the old monitor is gone and its primary surface cannot come back.
  ConfigureDesktop(SideBySideDesktop(1));
  // After the desktop is replaced, the primary surface stays lost and Restore reports
  // DDERR_WRONGMODE.
  EXPECT_EQ(primary->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(primary->Restore(), DDERR_WRONGMODE);
  video->Release();
  primary->Release();
}

TEST_F(DisplayLayer, FailingCallsFireAfterTheirSkipAndForTheirCount) {
  const GUID primary = SideBySideDesktop(1).monitors[0].deviceGuid;
  // Skip 1, count 2: the first CreateClipper succeeds, the next two fail, later ones succeed.
  FailDisplayCall(primary, DisplayCall::kCreateClipper, DDERR_GENERIC, 1, 2);
  Device d;
  IDirectDrawClipper* c = nullptr;
  std::vector<HRESULT> results;
  for (int i = 0; i < 4; ++i) {
    results.push_back(d.dd->CreateClipper(0, &c, nullptr));
    if (c) c->Release();
  }
  EXPECT_EQ(results, (std::vector<HRESULT>{DD_OK, DDERR_GENERIC, DDERR_GENERIC, DD_OK}));
  // A count of -1 fails every call until the controls are reset.
  FailDisplayCall(primary, DisplayCall::kDirectDrawCreate, DDERR_OUTOFMEMORY, 0, -1);
  void* object = nullptr;
  EXPECT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DDERR_OUTOFMEMORY);
  EXPECT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DDERR_OUTOFMEMORY);
  ResetDisplayControls();
  ASSERT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DD_OK);
  static_cast<IDirectDraw7*>(object)->Release();
}

TEST_F(DisplayLayer, TwoPixelPensDrawLinesWithoutTheirEndPoint) {
  Device d;
  IDirectDrawSurface7* s = nullptr;
  ASSERT_EQ(d.Offscreen(40, 40, 0, 0, &s), DD_OK);
  HDC dc = nullptr;
  ASSERT_EQ(s->GetDC(&dc), DD_OK);
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  // While the DC is out, the surface cannot be locked.
  EXPECT_EQ(s->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
  HPEN cyan = CreatePen(PS_SOLID, 2, RGB(0, 255, 255));
  HGDIOBJ old = SelectObject(dc, cyan);
  // A new DC starts with the stock black pen selected.
  EXPECT_EQ(old, GetStockObject(BLACK_PEN));
  ASSERT_TRUE(MoveToEx(dc, 10, 10, nullptr));
  ASSERT_TRUE(LineTo(dc, 20, 10));
  // A two-pixel pen from (10, 10) to (20, 10) covers x 9 to 19 and y 9 to 10: each point's 2 x 2
  // square ends at the point, and x 20 is left out.
  for (int x = 8; x <= 21; ++x) {
    for (int y = 8; y <= 11; ++y) {
      const bool on = x >= 9 && x <= 19 && y >= 9 && y <= 10;
      EXPECT_EQ(GetPixel(dc, x, y), on ? RGB(0, 255, 255) : RGB(0, 0, 0)) << x << "," << y;
    }
  }
  ASSERT_TRUE(LineTo(dc, 20, 30));  // on from the last position
  EXPECT_EQ(GetPixel(dc, 20, 20), RGB(0, 255, 255));
  // A pen cannot be deleted while selected; after deselecting it deletes once, and a second delete
  // fails.
  EXPECT_FALSE(DeleteObject(cyan));  // still selected
  EXPECT_EQ(SelectObject(dc, old), cyan);
  EXPECT_TRUE(DeleteObject(cyan));
  EXPECT_FALSE(DeleteObject(cyan));
  // Lines far outside cost nothing and draw nothing wrong.
  EXPECT_TRUE(MoveToEx(dc, INT32_MIN, INT32_MIN, nullptr));
  // The far end stays clipped and the call still succeeds.
  EXPECT_TRUE(LineTo(dc, INT32_MAX, INT32_MAX));
  EXPECT_EQ(s->ReleaseDC(dc), DD_OK);
  // A DC can be released once; the second release answers DDERR_NODC.
  EXPECT_EQ(s->ReleaseDC(dc), DDERR_NODC);
  EXPECT_FALSE(LineTo(dc, 1, 1));  // a released DC is no DC
  s->Release();
}

TEST_F(DisplayLayer, TextIsDrawnInTheBitmapFontWithTheTextColourAndBackgroundMode) {
  HWND window = Window(50, 50, 60, 30, true);
  HDC dc = GetDC(window);
  ASSERT_NE(dc, nullptr);
  RECT r{2, 2, 30, 30};
  // Both setters return the old value: the defaults are OPAQUE and black.
  EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
  EXPECT_EQ(SetTextColor(dc, RGB(255, 255, 255)), RGB(0, 0, 0));
  // DrawTextA returns the text height, one cell here.
  EXPECT_EQ(DrawTextA(dc, "1", -1, &r, DT_VCENTER), kFontCellHeight);
  // "1": the stem is column 2 of the glyph, rows 1-7 of the cell; the rest stays black.
  EXPECT_EQ(ReadScreenPixel(50 + 2 + 2, 50 + 2 + 1 + 3), 0xFFFFFFu);
  EXPECT_EQ(ReadScreenPixel(50 + 2 + 0, 50 + 2 + 1 + 3), 0u);
  EXPECT_EQ(ReadScreenPixel(50 + 2 + 5, 50 + 2 + 1 + 6), 0u);
  // Opaque: the cell takes the background colour; the text stays inside its rectangle.
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, RGB(0, 0, 255));
  RECT narrow{2, 12, 8, 30};
  // The second 8 falls outside the 6-wide rectangle, so column 8 stays black while the opaque cell
  // around the first is blue.
  EXPECT_EQ(DrawTextA(dc, "88", 2, &narrow, DT_LEFT), kFontCellHeight);
  EXPECT_EQ(ReadScreenPixel(50 + 2 + 5, 50 + 12), 0x0000FFu);
  EXPECT_EQ(ReadScreenPixel(50 + 8, 50 + 12), 0u);
  RECT calc{0, 0, 0, 0};
  // DT_CALCRECT measures only: two lines tall and as wide as the longer line, three cells.
  EXPECT_EQ(DrawTextA(dc, "ab\ncde", -1, &calc, DT_CALCRECT), 2 * kFontCellHeight);
  EXPECT_EQ(calc.right, 3 * kFontCellWidth);
  // ReleaseDC returns 1 when the DC belongs to the window.
  EXPECT_EQ(ReleaseDC(window, dc), 1);

  // The window DC reaches the frame; the client DC does not.
  HDC whole = GetWindowDC(window);
  // The window DC's origin is the frame's top-left corner, painted grey.
  EXPECT_NE(GetPixel(whole, 0, 0), CLR_INVALID);
  EXPECT_EQ(GetPixel(whole, 0, 0), RGB(0xC0, 0xC0, 0xC0));
  EXPECT_EQ(ReleaseDC(window, whole), 1);
  HDC client = GetDC(window);
  // Outside the client area, including x 60, the first column past its width, reads CLR_INVALID.
  EXPECT_EQ(GetPixel(client, -1, -1), CLR_INVALID);
  EXPECT_EQ(GetPixel(client, 60, 0), CLR_INVALID);
  // Released against the wrong window, the DC is not let go; it then releases with its own window.
  EXPECT_EQ(ReleaseDC(nullptr, client), 0);
  EXPECT_EQ(ReleaseDC(window, client), 1);
}

}  // namespace
}  // namespace zorv::test
