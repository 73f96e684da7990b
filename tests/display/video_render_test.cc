// VideoRender on the headless display: what reaches the framebuffer, device by
// device, with the draw modes, the part display, repaints and failing devices.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ZORV_MediaKit.h"
#include "colour_conversion.h"
#include "display/display_fixture.h"
#include "platform/clock/virtual_clock.h"
#include "platform/display/gdi.h"
#include "support/h264_fixture.h"
#include "video_render.h"

namespace zorv::test {
namespace {

using plat::HWND;
using plat::RECT;

// What Yuv420ToRgb24 makes of the picture, as 0x00RRGGBB words.
std::vector<uint32_t> Converted(const std::vector<uint8_t>& picture, uint32_t w, uint32_t h) {
  // Yuv420ToRgb24 writes three bytes per pixel, and the packing further down reads them blue
  // first, then green, then red.
  std::vector<uint8_t> bgr(size_t{w} * 3 * h);
  const uint8_t* y = picture.data();
  // The three planes are taken as packed with no padding: w*h luma bytes, then two chroma planes
  // of w*h/4 bytes each with pitch w/2. For 160x96 the second plane starts at 15360 and the third
  // at 19200, 23040 bytes in all, which is w*h*3/2.
  Yuv420ToRgb24(bgr.data(), static_cast<int32_t>(w * 3), y, y + size_t{w} * h, y + size_t{w} * h * 5 / 4, w, w / 2,
                w, h);
  std::vector<uint32_t> out(size_t{w} * h);
  // Byte 0 (blue) goes to the low byte and byte 2 (red) to bits 16..23, giving the 0x00RRGGBB
  // words that ReadScreen returns.
  for (size_t i = 0; i < out.size(); ++i) out[i] = bgr[3 * i] | bgr[3 * i + 1] << 8 | uint32_t{bgr[3 * i + 2]} << 16;
  return out;
}

// Records each callback call, so a test can tell which DC the renderer handed over. A drawing
// surface of exactly the picture's size answers CLR_INVALID one pixel past its corner. A window's
// client DC reaches further.
struct CallbackLog {
  struct Call {
    plat::HDC dc;
    int32_t width, height;
    uint32_t user1, user2;
    plat::COLORREF origin;        // GetPixel(dc, 0, 0)
    plat::COLORREF lastOfPicture;  // GetPixel(dc, width - 1, height - 1)
    plat::COLORREF pastPicture;    // GetPixel(dc, width, height)
  };
  std::vector<Call> calls;
};
// A global, because the callback is registered as a plain function with only two uint32_t user
// values. Render::SetUp empties it before each test.
CallbackLog g_log;

// Records the call, then draws a white 2-pixel line from (10, 10) to (14, 10).
void DrawingCallback(plat::HDC dc, int32_t width, int32_t height, uint32_t user1, uint32_t user2) {
  // The pixels are sampled before the line is drawn, so origin shows what the DC held when it was
  // handed over, not the callback's own drawing.
  g_log.calls.push_back({dc, width, height, user1, user2, plat::GetPixel(dc, 0, 0),
                         plat::GetPixel(dc, width - 1, height - 1), plat::GetPixel(dc, width, height)});
  // With a 2-pixel pen the line covers about x 9..13 and y 9..10, which is the area the tests
  // below skip or look for.
  plat::HPEN pen = plat::CreatePen(plat::PS_SOLID, 2, plat::RGB(255, 255, 255));
  plat::HGDIOBJ old = plat::SelectObject(dc, pen);
  plat::MoveToEx(dc, 10, 10, nullptr);
  plat::LineTo(dc, 14, 10);
  // The old pen is put back before DeleteObject, so the pen is never deleted while it is still
  // selected into the DC.
  plat::SelectObject(dc, old);
  plat::DeleteObject(pen);
}

// Tests on the headless display, which lets them read the framebuffer back, fail chosen device
// calls, and inspect the log of presents.
class Render : public HeadlessDisplay {
 protected:
  void SetUp() override {
    HeadlessDisplay::SetUp();
    g_log.calls.clear();
  }

  // Builds a side-by-side desktop of i + 1 monitors and takes monitor i's GUID. The tests compare
  // it with the devices of whatever desktop is configured, so they rely on a monitor's GUID not
  // depending on the monitor count.
  static plat::GUID MonitorGuid(int i) { return plat::SideBySideDesktop(i + 1).monitors[i].deviceGuid; }

  // Opens for the picture's size when needed, then shows it.
  static uint8_t Show(VideoRender& r, HWND w, const std::vector<uint8_t>& p, uint32_t width, uint32_t height) {
    // Open runs only when the size or window differs from the open state. A repeated Show with the
    // same arguments is then just a present, and a failed Open makes Show return 0, like a
    // ShowFrame that showed nothing.
    if (r.Width() != width || r.Height() != height || r.Window() != w) {
      if (r.Open(w, width, height) < 0) return 0;
    }
    return r.ShowFrame(p.data(), width, height, nullptr, nullptr, nullptr);
  }

  static void ForceYuy2(const plat::GUID& device) {
    plat::DeviceControls c;
    c.formats = plat::kFormatYuy2 | plat::kFormatDisplay;
    plat::SetDeviceControls(device, c);
  }
};

TEST_F(Render, APictureInAWindowOfItsSizeReadsBackAsYuv420ToRgb24) {
  const uint32_t w = 160, h = 96;
  // Nothing resets the controls here, which is harmless because the YV12 pass runs first. The two
  // passes use different seeds, so the second pass cannot pass on pixels left over from the first.
  for (bool yuy2 : {false, true}) {
    if (yuy2) ForceYuy2(MonitorGuid(0));
    HWND window = Window(200, 120, w, h, true);
    VideoRender render;
    const std::vector<uint8_t> picture = TestPicture(w, h, yuy2 ? 9 : 4);
    ASSERT_EQ(Show(render, window, picture, w, h), 1);
    EXPECT_EQ(render.Devices()->surfaceFormat, yuy2 ? 1u : 0u);
    EXPECT_EQ(plat::ReadScreen(ClientOnScreen(window)), Converted(picture, w, h)) << (yuy2 ? "YUY2" : "YV12");
  }
}

// Each fixture's first frame is decoded and shown in a window of exactly its size, with YV12 and
// then with YUY2 surfaces.
TEST_F(Render, CroppedFixtureWidthsShowExactly) {
  for (const char* name : {"w178", "w854"}) {
    const H264Fixture f = LoadH264Fixture(name);
    ASSERT_FALSE(f.frames.empty()) << name;
    void* decoder = nullptr;
    ASSERT_EQ(ZORV_VideoDec_Init(&decoder), 0);
    ZORV_VIDEO_PICTURE pic{};
    ASSERT_EQ(ZORV_VideoDec_Decode(decoder, f.frames[0].data(), static_cast<int32_t>(f.frames[0].size()), &pic), 0);
    // The decoded width is checked against the fixture's record before it is used to size the copy
    // below.
    ASSERT_EQ(pic.width, f.pictures[0].width);
    // A copy of exactly the picture's bytes, so that AddressSanitizer sees any read past it.
    const std::vector<uint8_t> picture(pic.data, pic.data + size_t{pic.width} * pic.height * 3 / 2);
    // The decoder is released only after the copy, so nothing later reads the decoder's own
    // buffer.
    ZORV_VideoDec_Release(decoder);
    for (bool yuy2 : {false, true}) {
      // Clears the YUY2 forced by the previous fixture's second pass, so every fixture starts with
      // YV12.
      plat::ResetDisplayControls();
      if (yuy2) ForceYuy2(MonitorGuid(0));
      HWND window = Window(10, 10, pic.width, pic.height);
      VideoRender render;
      ASSERT_EQ(Show(render, window, picture, pic.width, pic.height), 1);
      EXPECT_EQ(plat::ReadScreen(ClientOnScreen(window)), Converted(picture, pic.width, pic.height)) << name;
    }
  }
}

TEST_F(Render, AWindowAcrossTwoMonitorsGetsEachHalfFromItsDevice) {
  const uint32_t w = 128, h = 64;
  const std::vector<uint8_t> picture = TestPicture(w, h, 1);
  plat::ConfigureDesktop(plat::SideBySideDesktop(2));
  // x runs from 1880 to 2136, and the first monitor ends at 1920.
  HWND window = Window(1920 - 40, 300, 2 * w, 2 * h);  // stretched, 40 pixels on the first monitor
  {
    VideoRender render;
    ASSERT_EQ(Show(render, window, picture, w, h), 1);
    // Presents come one per device, in monitor order, each clipped to its monitor's part of the
    // client area: 40 pixels, then 256 - 40 = 216.
    const std::vector<plat::PresentRecord> log = plat::PresentLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].device == MonitorGuid(0));
    EXPECT_TRUE(log[1].device == MonitorGuid(1));
    EXPECT_EQ(log[0].clipped.right - log[0].clipped.left, 40);
    EXPECT_EQ(log[1].clipped.right - log[1].clipped.left, 2 * int32_t{w} - 40);
  }
  // Read after the first render is destroyed; the framebuffer keeps what was presented.
  const std::vector<uint32_t> split = plat::ReadScreen(ClientOnScreen(window));

  plat::DesktopConfig wide = plat::SideBySideDesktop(1);
  wide.monitors[0].rect = {0, 0, 3840, 1080};
  // One monitor covering both former ones shows the window through a single device, so any seam or
  // offset at the split would make the two readings differ.
  plat::ConfigureDesktop(wide);
  VideoRender render;
  ASSERT_EQ(Show(render, window, picture, w, h), 1);
  EXPECT_EQ(plat::ReadScreen(ClientOnScreen(window)), split);
  // A window wholly on one monitor costs one upload.
  plat::ClearPresentLog();
  ASSERT_EQ(render.ShowFrame(picture.data(), w, h, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(plat::PresentLog().size(), 1u);
}

TEST_F(Render, AFailingDeviceLeavesTheOtherMonitorShowing) {
  const uint32_t w = 64, h = 32;
  const std::vector<uint8_t> picture = TestPicture(w, h, 2);
  const std::vector<uint32_t> expected = Converted(picture, w, h);
  struct Case {
    std::string name;
    // Each fail() call marks the second monitor's device as failing from then on (-1 times) or
    // removes the formats it needs.
    std::function<void()> fail;  // on the second monitor's device, for good: a passing failure is mended by the next picture
    bool drawMode1;
  };
  const plat::GUID second = MonitorGuid(1);
  const Case cases[] = {
      {"no DirectDraw object", [&] { plat::FailDisplayCall(second, plat::DisplayCall::kDirectDrawCreate, plat::DDERR_GENERIC, 0, -1); }, false},
      {"no primary surface", [&] { plat::FailDisplayCall(second, plat::DisplayCall::kCreateSurface, plat::DDERR_GENERIC, 0, -1); }, false},
      {"no YUV surface", [&] { plat::DeviceControls c; c.formats = plat::kFormatDisplay; plat::SetDeviceControls(second, c); }, false},
      {"no drawing surface", [&] { plat::DeviceControls c; c.formats = plat::kFormatYv12; plat::SetDeviceControls(second, c); }, true},
  };
  for (const Case& c : cases) {
    plat::ResetDisplayControls();
    plat::DesktopConfig config = plat::SideBySideDesktop(2);
    // The desktop also lists a device that is not a display, so the renderer must get by with it
    // present.
    config.nonDisplayDevices.push_back({0x77777777, 1, 1, {1}});  // never shows anything
    plat::ConfigureDesktop(config);
    c.fail();
    HWND window = Window(1920 - int32_t{w}, 200, 2 * w, h);  // half on each monitor
    VideoRender render;
    // Only the "no drawing surface" case uses draw mode 1, because only draw mode 1 needs a
    // drawing surface.
    if (c.drawMode1) {
      render.SetDrawMode(1);
      render.RegOnDrawCallBack(DrawingCallback, 0, 0);
    }
    // Open succeeds because the first monitor's device still opens.
    ASSERT_GE(render.Open(window, w, h), 0) << c.name;
    ASSERT_EQ(render.ShowFrame(picture.data(), w, h, nullptr, nullptr, nullptr), 1) << c.name;
    const std::vector<uint32_t> shown = plat::ReadScreen(ClientOnScreen(window));
    // The first monitor shows the left half of the stretched picture (each source pixel twice across).
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        // The line is drawn in picture coordinates 9..13 x 9..10. The window is twice as wide but
        // just as tall, so on screen it covers x 18..27 and y 9..10.
        if (c.drawMode1 && y >= 9 && y <= 10 && x >= 18 && x <= 27) continue;  // the callback's line
        // Rows are 2*w wide. On the first monitor window column x shows source column x/2, so x =
        // 5 shows source pixel 2.
        ASSERT_EQ(shown[y * 2 * w + x], expected[y * w + x / 2]) << c.name << " " << x << "," << y;
        ASSERT_EQ(shown[y * 2 * w + w + x], 0u) << c.name;  // the failing device drew nothing
      }
    }
  }
}

// A device that fails part-way through opening (its clipper made, bound or
// attached, or its drawing surface in draw mode 1) must never present without
// a clipper, and the next picture opens it again. The window spans both
// monitors; the second monitor's device fails once.
TEST_F(Render, ADeviceThatFailsPartWayNeverPresentsUnclippedAndTheNextPictureOpensItAgain) {
  // Each case makes one device call kind fail on the second monitor. After that failure the device
  // must open cleanly with a later picture.
  const uint32_t w = 64, h = 32;
  const std::vector<uint8_t> picture = TestPicture(w, h, 7);
  const std::vector<uint32_t> expected = Converted(picture, w, h);
  const plat::GUID second = MonitorGuid(1);
  struct Case {
    const char* name;
    plat::DisplayCall call;
    uint32_t skip;  // calls of that kind that succeed first
    int32_t times;
    bool drawMode1;
  };
  const Case cases[] = {
      {"clipper not created", plat::DisplayCall::kCreateClipper, 0, 1, false},
      {"clipper not bound to the window", plat::DisplayCall::kSetHWnd, 0, 1, false},
      {"clipper not attached", plat::DisplayCall::kSetClipper, 0, 1, false},
      // The primary and the YUV surface are made, then the drawing surface
      // fails in video and in system memory.
      {"no drawing surface", plat::DisplayCall::kCreateSurface, 2, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::ResetDisplayControls();
    plat::ConfigureDesktop(plat::SideBySideDesktop(2));
    plat::ClearPresentLog();
    plat::FailDisplayCall(second, c.call, plat::DDERR_GENERIC, c.skip, c.times);
    // The window starts hidden. The desktop under it is read first, so the hidden window's present
    // and Repaint can be shown to leave it unchanged.
    HWND window = Window(1920 - int32_t{w}, 200, 2 * w, h, false, /*visible=*/false);
    // Starts at x 2220, wholly on the failing device's monitor, so the part display also needs
    // that device to reopen.
    HWND part = Window(1920 + 300, 400, w, h);  // on the second monitor
    const RECT client = ClientOnScreen(window);
    const std::vector<uint32_t> desktop = plat::ReadScreen(client);
    VideoRender render;
    if (c.drawMode1) {
      render.SetDrawMode(1);
      render.RegOnDrawCallBack(DrawingCallback, 0, 0);
    }
    ASSERT_GE(render.Open(window, w, h), 0);
    render.ShowFrame(picture.data(), w, h, nullptr, nullptr, nullptr);
    render.Repaint();
    EXPECT_EQ(plat::ReadScreen(client), desktop) << "a hidden window's picture reached the desktop";

    // Shown, with a part display on the failing device's monitor.
    plat::ShowWindow(window, plat::SW_SHOW);
    const RECT whole{0, 0, int32_t{w}, int32_t{h}};
    ASSERT_EQ(render.SetPartDisplay(part, &whole), 0);
    // The second monitor's failure was set for a limited number of calls, so this picture opens
    // its device again and the whole window must show.
    EXPECT_EQ(render.ShowFrame(picture.data(), w, h, nullptr, nullptr, nullptr), 1);
    const std::vector<uint32_t> shown = plat::ReadScreen(client);
    // Covers both halves of the window, so pixels from the reopened second device are counted as
    // well.
    int wrong = 0;  // pixels of the window (stretched twice across) unlike the picture
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < 2 * w; ++x) {
        if (c.drawMode1 && y >= 9 && y <= 10 && x >= 18 && x <= 27) continue;  // the callback's line
        wrong += shown[y * 2 * w + x] != expected[y * w + x / 2];
      }
    }
    EXPECT_EQ(wrong, 0);
    if (!c.drawMode1) {
      EXPECT_EQ(plat::ReadScreen(ClientOnScreen(part)), expected);
    }
    // Each present of the case, hidden or shown, part window included, is checked below.
    EXPECT_EQ(render.Repaint(), 0);
    for (const plat::PresentRecord& r : plat::PresentLog()) {
      EXPECT_NE(r.window, nullptr) << "a present without a clipper on the device of monitor "
                                   << (r.device == second ? 2 : 1);
    }
  }
}

TEST_F(Render, OpenFailsOnlyWhenNoDeviceOpensAndTriesAgainWithTheNextPicture) {
  const uint32_t w = 32, h = 16;
  const std::vector<uint8_t> picture = TestPicture(w, h, 6);
  // The default desktop has one monitor, so this single CreateClipper failure leaves no device
  // open and Open returns that error.
  plat::FailDisplayCall(MonitorGuid(0), plat::DisplayCall::kCreateClipper, plat::DDERR_OUTOFMEMORY, 0, 1);
  HWND window = Window(0, 0, w, h);
  VideoRender render;
  EXPECT_EQ(render.Open(window, w, h), plat::DDERR_OUTOFMEMORY);
  // A failed Open leaves no size and no window, so ShowFrame has nothing to show and returns 0.
  EXPECT_EQ(render.Width(), 0u);
  EXPECT_EQ(render.Window(), nullptr);
  EXPECT_EQ(render.ShowFrame(picture.data(), w, h, nullptr, nullptr, nullptr), 0);
  // Show reopens because Width() is 0. The failure was set for one call only, so this Open
  // succeeds.
  ASSERT_EQ(Show(render, window, picture, w, h), 1);
  EXPECT_EQ(plat::ReadScreen(ClientOnScreen(window)), Converted(picture, w, h));
}

TEST_F(Render, ALostSurfaceCostsOnePresent) {
  const uint32_t w = 48, h = 32;
  const std::vector<uint8_t> first = TestPicture(w, h, 1), second = TestPicture(w, h, 50);
  HWND window = Window(100, 100, w, h);
  VideoRender render;
  ASSERT_EQ(Show(render, window, first, w, h), 1);
  // Changing the display mode loses the surfaces. The next present returns 0 and leaves the old
  // picture on screen; the one after that restores the surfaces and shows.
  plat::ChangeDisplayMode(nullptr);
  EXPECT_EQ(render.ShowFrame(second.data(), w, h, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(plat::ReadScreen(ClientOnScreen(window)), Converted(first, w, h));
  EXPECT_EQ(render.ShowFrame(second.data(), w, h, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(plat::ReadScreen(ClientOnScreen(window)), Converted(second, w, h));
}

TEST_F(Render, ALostSurfaceThatOnlyThePartWindowUsesComesBackToo) {
  const uint32_t w = 32, h = 32;
  const std::vector<uint8_t> picture = TestPicture(w, h, 1);
  plat::ConfigureDesktop(plat::SideBySideDesktop(2));
  // The main window's device is not the one the part window needs, so restoring only the main
  // window's surfaces would leave the part window blank.
  HWND window = Window(2000, 100, w, h);  // on the second monitor
  HWND part = Window(100, 100, w, h);     // on the first
  VideoRender render;
  ASSERT_EQ(Show(render, window, picture, w, h), 1);
  const RECT whole{0, 0, int32_t{w}, int32_t{h}};
  ASSERT_EQ(render.SetPartDisplay(part, &whole), 0);
  plat::ChangeDisplayMode(nullptr);
  EXPECT_EQ(render.ShowFrame(picture.data(), w, h, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(render.ShowFrame(picture.data(), w, h, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(plat::ReadScreen(ClientOnScreen(part)), Converted(picture, w, h));
}

TEST_F(Render, ThePartDisplayShowsItsRectangleUntilThePictureSizeChanges) {
  const uint32_t w = 64, h = 32;
  const std::vector<uint8_t> picture = TestPicture(w, h, 8);
  const std::vector<uint32_t> expected = Converted(picture, w, h);
  HWND window = Window(0, 0, w, h);
  HWND part = Window(800, 100, 64, 64);
  VideoRender render;
  const RECT rect{16, 0, 48, 32};
  // There is no picture size yet to check the rectangle against.
  EXPECT_EQ(render.SetPartDisplay(part, &rect), -1);  // no picture yet
  ASSERT_EQ(Show(render, window, picture, w, h), 1);
  // right = 65 is past the picture's 64 columns.
  const RECT bad{16, 0, 65, 32};
  EXPECT_EQ(render.SetPartDisplay(part, &bad), -1);
  ASSERT_EQ(render.SetPartDisplay(part, &rect), 0);
  ASSERT_EQ(render.ShowFrame(picture.data(), w, h, nullptr, nullptr, nullptr), 1);
  const std::vector<uint32_t> shown = plat::ReadScreen(ClientOnScreen(part));
  for (uint32_t y = 0; y < 64; ++y) {
    // The 32x32 rectangle is stretched twice both ways into the 64x64 part window. Window pixel
    // (10, 6) shows source row 3, column 16 + 5 = 21.
    for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(shown[y * 64 + x], expected[(y / 2) * w + 16 + x / 2]) << x << "," << y;
  }
  // A new size releases the part clippers: nothing reaches the part window until it is set anew.
  const std::vector<uint8_t> smaller = TestPicture(32, 16, 8);
  // Show reopens for the new size.
  ASSERT_EQ(Show(render, window, smaller, 32, 16), 1);
  plat::ClearPresentLog();
  ASSERT_EQ(render.ShowFrame(smaller.data(), 32, 16, nullptr, nullptr, nullptr), 1);
  // Only the main window is presented, because the part display was dropped with the new size.
  EXPECT_EQ(plat::PresentLog().size(), 1u);
  const RECT small{0, 0, 16, 16};
  ASSERT_EQ(render.SetPartDisplay(part, &small), 0);  // the same window: only the rectangle changes
  ASSERT_EQ(render.ShowFrame(smaller.data(), 32, 16, nullptr, nullptr, nullptr), 1);
  // Two presents since the log was cleared: one before the part display was set and one after.
  EXPECT_EQ(plat::PresentLog().size(), 2u);
  ASSERT_EQ(render.SetPartDisplay(nullptr, nullptr), 0);
  ASSERT_EQ(render.SetPartDisplay(part, &small), 0);
  plat::ClearPresentLog();
  ASSERT_EQ(render.ShowFrame(smaller.data(), 32, 16, nullptr, nullptr, nullptr), 1);
  // The main window is presented first, then the part window.
  ASSERT_EQ(plat::PresentLog().size(), 2u);
  EXPECT_EQ(plat::PresentLog()[1].window, part);
}

TEST_F(Render, TheCallbackDrawsOnTheWindowAfterThePictureInDrawMode2) {
  const uint32_t w = 64, h = 32;
  const std::vector<uint8_t> picture = TestPicture(w, h, 3);
  // The window is three times the picture's size, so an unstretched line can be told apart from a
  // stretched one.
  HWND window = Window(300, 300, 3 * w, 3 * h);
  VideoRender render;
  // There is no SetDrawMode call, so this test takes the default mode to draw on the window after
  // the picture.
  render.RegOnDrawCallBack(DrawingCallback, 7, 9);
  ASSERT_EQ(Show(render, window, picture, w, h), 1);
  ASSERT_EQ(render.ShowFrame(picture.data(), w, h, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(g_log.calls.size(), 2u);  // once per picture
  const CallbackLog::Call& call = g_log.calls[1];
  EXPECT_EQ(call.width, int32_t{w});
  EXPECT_EQ(call.height, int32_t{h});
  EXPECT_EQ(call.user1, 7u);
  EXPECT_EQ(call.user2, 9u);
  EXPECT_NE(call.pastPicture, plat::CLR_INVALID);  // the client DC reaches past the picture's size
  const RECT client = ClientOnScreen(window);
  // (12, 10) lies on the line as drawn in client coordinates. Scaled three times it would begin at
  // x 30.
  EXPECT_EQ(plat::ReadScreenPixel(client.left + 12, client.top + 10), 0xFFFFFFu);  // unstretched
  // Row 13 is past the 2-pixel pen, which covers rows 9 and 10.
  EXPECT_NE(plat::ReadScreenPixel(client.left + 12, client.top + 13), 0xFFFFFFu);
}

TEST_F(Render, InDrawMode1TheCallbackDrawsIntoThePictureOncePerMonitorAndIsStretched) {
  const uint32_t w = 64, h = 32;
  std::vector<uint8_t> picture = TestPicture(w, h, 3);
  plat::ConfigureDesktop(plat::SideBySideDesktop(2));
  HWND window = Window(1920 - int32_t{w}, 300, 2 * w, 2 * h);  // 2x, across both monitors
  VideoRender render;
  render.SetDrawMode(1);
  render.RegOnDrawCallBack(DrawingCallback, 0, 0);
  ASSERT_EQ(Show(render, window, picture, w, h), 1);
  // One call per monitor, because the window spans both devices and each draws into its own copy
  // of the picture.
  ASSERT_EQ(g_log.calls.size(), 2u);
  for (const CallbackLog::Call& call : g_log.calls) {
    EXPECT_NE(call.lastOfPicture, plat::CLR_INVALID);
    EXPECT_EQ(call.pastPicture, plat::CLR_INVALID);  // a drawing surface of the picture's size
  }
  // The DC shows the picture itself: its first pixel, as a COLORREF (0x00BBGGRR).
  const uint32_t first = Converted(picture, w, h)[0];
  // RGB takes red, green and blue in turn and builds 0x00BBGGRR, the reverse of Converted's
  // 0x00RRGGBB.
  EXPECT_EQ(g_log.calls[0].origin, plat::RGB(first >> 16 & 0xFF, first >> 8 & 0xFF, first & 0xFF));
  const RECT client = ClientOnScreen(window);
  // Line pixels 9..13 x 9..10 of the picture, stretched twice: 18..27 x 18..21 of the window.
  EXPECT_EQ(plat::ReadScreenPixel(client.left + 18, client.top + 18), 0xFFFFFFu);
  EXPECT_EQ(plat::ReadScreenPixel(client.left + 27, client.top + 21), 0xFFFFFFu);
  // Column 28 is the first window pixel past source column 13 scaled twice.
  EXPECT_NE(plat::ReadScreenPixel(client.left + 28, client.top + 21), 0xFFFFFFu);
}

TEST_F(Render, RepaintShowsTheSurfacesAndHandsTheCallbackTheWholeWindow) {
  const uint32_t w = 64, h = 32;
  const std::vector<uint8_t> picture = TestPicture(w, h, 5);
  for (bool yuy2 : {false, true}) {
    plat::ResetDisplayControls();
    if (yuy2) ForceYuy2(MonitorGuid(0));
    HWND window = Window(500, 500, w, h, true);
    VideoRender render;
    ASSERT_EQ(Show(render, window, picture, w, h), 1);
    // ClearSurfaces clears only the renderer's surfaces; what was already presented stays in the
    // window until the next present or Repaint.
    render.ClearSurfaces(0);
    EXPECT_EQ(plat::ReadScreen(ClientOnScreen(window)), Converted(picture, w, h));  // the window keeps its picture
    render.RegOnDrawCallBack(DrawingCallback, 1, 2);
    g_log.calls.clear();
    // Repaint presents the cleared surfaces and calls the callback with a DC for the whole window,
    // frame included, so the DC's origin is the frame's grey corner.
    ASSERT_EQ(render.Repaint(), 0);
    ASSERT_EQ(g_log.calls.size(), 1u);
    EXPECT_EQ(g_log.calls[0].origin, plat::RGB(0xC0, 0xC0, 0xC0));  // the frame's corner
    std::vector<uint32_t> shown = plat::ReadScreen(ClientOnScreen(window));
    // Black where the callback's line (window coordinates 10..13, frame included) did not reach.
    RECT windowRect;
    plat::GetWindowRect(window, &windowRect);
    const RECT client = ClientOnScreen(window);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        // The callback draws in window coordinates, so each client pixel is shifted by the frame's
        // offset before it is compared with the line's area.
        const int32_t wx = client.left + int32_t(x) - windowRect.left, wy = client.top + int32_t(y) - windowRect.top;
        if (wx >= 9 && wx <= 13 && wy >= 9 && wy <= 10) continue;
        ASSERT_EQ(shown[y * w + x], 0u) << (yuy2 ? "YUY2 " : "YV12 ") << x << "," << y;
      }
    }
  }
}

TEST_F(Render, ChangeDisplayWndMovesThePicturesToTheNewWindow) {
  const uint32_t w = 32, h = 32;
  const std::vector<uint8_t> picture = TestPicture(w, h, 11);
  HWND first = Window(0, 0, w, h), second = Window(400, 0, w, h);
  VideoRender render;
  ASSERT_EQ(Show(render, first, picture, w, h), 1);
  // The open picture size is kept, so the next ShowFrame presents without reopening.
  ASSERT_EQ(render.ChangeDisplayWnd(second), 0);
  EXPECT_EQ(render.Window(), second);
  ASSERT_EQ(render.ShowFrame(picture.data(), w, h, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(plat::ReadScreen(ClientOnScreen(second)), Converted(picture, w, h));
  EXPECT_EQ(plat::PresentLog().back().window, second);
}

TEST_F(Render, PresentsAreStampedWithThePlatformClock) {
  // Present timestamps come from the platform clock. Advancing the virtual clock by 40 ms gives
  // exactly 40,000,000 ns between the two presents.
  plat::VirtualClock clock;
  const uint32_t w = 16, h = 16;
  const std::vector<uint8_t> picture = TestPicture(w, h, 0);
  HWND window = Window(0, 0, w, h);
  VideoRender render;
  ASSERT_EQ(Show(render, window, picture, w, h), 1);
  clock.AdvanceMs(40);
  ASSERT_EQ(render.ShowFrame(picture.data(), w, h, nullptr, nullptr, nullptr), 1);
  const std::vector<plat::PresentRecord> log = plat::PresentLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].timeNs - log[0].timeNs, 40'000'000);
  // With the default device controls the first choice of source format is YV12.
  EXPECT_EQ(log[0].sourceFormat, plat::FOURCC_YV12);
}

}  // namespace
}  // namespace zorv::test
