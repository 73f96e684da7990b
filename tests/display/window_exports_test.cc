// The window exports of C applications: placement by the client area, showing,
// the user's close (headless, and a real close request under Xvfb), reading
// back, and their refusals.
#include "ZORV_Window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "display/display_fixture.h"
#include "display/x_close_request.h"
#include "display/xvfb_support.h"
#include "platform/display/display_controls.h"
#include "platform/display/window.h"

// LeakSanitizer calls this hook for its default suppressions, so leak reports whose stacks pass
// through the SDL2, D-Bus or X11 libraries are not counted against the run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\nleak:libdbus\nleak:libX11\n"; }

namespace zorv::test {
namespace {

// Adds SdlDisplay's TearDown, which sets ZORV_DISPLAY back to headless and resets the desktop, so
// a test that switched to SDL2 leaves the next test headless.
class WindowExports : public SdlDisplay {};

TEST_F(WindowExports, PlacesTheClientAreaShowsClosesAndDestroys) {
  ZORV_HWND window = nullptr;
  // The size passed to Create is the client area's, 176x144, and not the frame's, while the frame
  // itself starts at the screen origin.
  ASSERT_EQ(ZORV_Window_Create("camera 1", 176, 144, &window), ZORV_OK);
  EXPECT_FALSE(plat::IsWindowVisible(window));  // hidden until shown
  plat::RECT client = ClientOnScreen(window);
  EXPECT_EQ(client.right - client.left, 176);
  EXPECT_EQ(client.bottom - client.top, 144);
  plat::RECT frame;
  ASSERT_TRUE(plat::GetWindowRect(window, &frame));
  EXPECT_EQ(frame.left, 0);
  EXPECT_EQ(frame.top, 0);

  // Move also places the client area: at 300,200 with 320x240 its right edge is 300 + 320 = 620
  // and its bottom is 200 + 240 = 440.
  ASSERT_EQ(ZORV_Window_Move(window, 300, 200, 320, 240), ZORV_OK);
  client = ClientOnScreen(window);
  EXPECT_EQ(client.left, 300);
  EXPECT_EQ(client.top, 200);
  EXPECT_EQ(client.right, 620);
  EXPECT_EQ(client.bottom, 440);

  // Filled with ones so that a read which leaves the buffer alone cannot pass as the all-black
  // client checked below.
  std::vector<uint32_t> pixels(320 * 240, 1);
  // The count is in pixels and must cover the whole client area, 320 * 240 = 76800, after the
  // move.
  ASSERT_EQ(ZORV_Window_ReadClient(window, pixels.data(), static_cast<uint32_t>(pixels.size())), ZORV_OK);
  // A hidden window has nothing of its own, so reading its client area gives the screen at that
  // rectangle.
  EXPECT_EQ(pixels, plat::ReadScreen(client));  // the desktop where the hidden window lies
  ASSERT_EQ(ZORV_Window_Show(window, 1), ZORV_OK);
  EXPECT_TRUE(plat::IsWindowVisible(window));
  ASSERT_EQ(ZORV_Window_ReadClient(window, pixels.data(), static_cast<uint32_t>(pixels.size())), ZORV_OK);
  EXPECT_EQ(pixels, std::vector<uint32_t>(320 * 240, 0));  // a shown client area starts black
  ASSERT_EQ(ZORV_Window_Show(window, 0), ZORV_OK);
  EXPECT_FALSE(plat::IsWindowVisible(window));

  // IsClosed answers 0 or 1 for a live window, apart from the error codes it returns for a bad
  // handle.
  EXPECT_EQ(ZORV_Window_IsClosed(window), 0);
  // The user's close only marks the window; it stays a window until Destroy is called.
  ASSERT_TRUE(plat::CloseWindowAsUser(window));
  EXPECT_EQ(ZORV_Window_IsClosed(window), 1);
  EXPECT_TRUE(plat::IsWindow(window));  // closed, not destroyed
  ASSERT_EQ(ZORV_Window_Destroy(window), ZORV_OK);
  EXPECT_FALSE(plat::IsWindow(window));
}

TEST_F(WindowExports, RefusesWhatIsNoWindowAndBadSizesAndLeavesTheOutParameter) {
  // Preset to a non-null value so the test can see that a refused Create leaves the out parameter
  // untouched.
  ZORV_HWND window = reinterpret_cast<ZORV_HWND>(0x5);
  EXPECT_EQ(ZORV_Window_Create("x", -1, 10, &window), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(ZORV_Window_Create("x", 10, -1, &window), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(window, reinterpret_cast<ZORV_HWND>(0x5));
  // A null out pointer is refused, while a null title on the next line is accepted.
  EXPECT_EQ(ZORV_Window_Create("x", 10, 10, nullptr), ZORV_ERR_INVALID_ARG);
  ASSERT_EQ(ZORV_Window_Create(nullptr, 16, 8, &window), ZORV_OK);
  EXPECT_EQ(ZORV_Window_Move(window, 0, 0, -1, 8), ZORV_ERR_INVALID_ARG);
  uint32_t pixels[16 * 8];
  // 16 * 8 - 1 = 127 pixels is one short of the 128 that the 16x8 client area needs.
  EXPECT_EQ(ZORV_Window_ReadClient(window, pixels, 16 * 8 - 1), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(ZORV_Window_ReadClient(window, nullptr, 16 * 8), ZORV_ERR_INVALID_ARG);
  ASSERT_EQ(ZORV_Window_Destroy(window), ZORV_OK);
  // Once destroyed, a handle is refused like null by every export, a second Destroy included, and
  // IsClosed returns the error code instead of 0 or 1.
  for (ZORV_HWND gone : {window, static_cast<ZORV_HWND>(nullptr)}) {
    EXPECT_EQ(ZORV_Window_Move(gone, 0, 0, 1, 1), ZORV_ERR_GENERAL);
    EXPECT_EQ(ZORV_Window_Show(gone, 1), ZORV_ERR_GENERAL);
    EXPECT_EQ(ZORV_Window_IsClosed(gone), ZORV_ERR_GENERAL);
    EXPECT_EQ(ZORV_Window_ReadClient(gone, pixels, 16 * 8), ZORV_ERR_GENERAL);
    EXPECT_EQ(ZORV_Window_Destroy(gone), ZORV_ERR_GENERAL);
  }
}

TEST_F(WindowExports, TheUsersCloseUnderXvfbIsSeenAndTheWindowStaysUntilDestroyed) {
  if (!HaveProgram("Xvfb")) GTEST_SKIP() << "needs Xvfb";
  Xvfb server;
  // An empty display name means the constructor read no display number from Xvfb.
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  UseSdlOn(server);
  ASSERT_EQ(plat::DisplayBackendName(), "sdl2");
  // Two windows, so the test also shows that the request reaches only the window with the matching
  // title.
  ZORV_HWND window = nullptr, other = nullptr;
  ASSERT_EQ(ZORV_Window_Create("to close", 64, 48, &window), ZORV_OK);
  ASSERT_EQ(ZORV_Window_Create("to keep", 64, 48, &other), ZORV_OK);
  ASSERT_EQ(ZORV_Window_Show(window, 1), ZORV_OK);
  ASSERT_EQ(ZORV_Window_Show(other, 1), ZORV_OK);
  // Flushed so that the windows and their titles reach the X server before the helper looks for
  // one by name.
  plat::FlushDisplay();
  ASSERT_TRUE(AskXWindowToClose(server.Display(), "to close"));
  int closed = 0;
  // The close request comes back through the X server and SDL's event handling, so the test polls
  // up to 200 times at 10 ms, about two seconds.
  for (int i = 0; i < 200 && closed == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    closed = ZORV_Window_IsClosed(window);
  }
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(ZORV_Window_IsClosed(other), 0);
  EXPECT_TRUE(plat::IsWindow(window));
  EXPECT_EQ(ZORV_Window_Destroy(window), ZORV_OK);
  EXPECT_EQ(ZORV_Window_Destroy(other), ZORV_OK);
  // SDL must be off the server's display before `server` goes out of scope and its destructor
  // stops Xvfb.
  UseHeadless();
}

}  // namespace
}  // namespace zorv::test
