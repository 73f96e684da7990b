// Two players present on their own threads while other threads move their
// windows and change their window, part display, draw mode and callback.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "display/display_fixture.h"
#include "platform/display/gdi.h"
#include "video_render.h"

namespace zorv::test {
namespace {

std::atomic<int> g_callbacks{0};

void Draw(plat::HDC dc, int32_t, int32_t, uint32_t, uint32_t) {
  g_callbacks.fetch_add(1, std::memory_order_relaxed);
  plat::MoveToEx(dc, 1, 1, nullptr);
  plat::LineTo(dc, 20, 12);
}

class RenderThreads : public HeadlessDisplay {};

using plat::HWND;

TEST_F(RenderThreads, PresentsRaceWithWindowAndSettingChanges) {
  plat::ConfigureDesktop(plat::SideBySideDesktop(2));
  const uint32_t w = 64, h = 32;
  const std::vector<uint8_t> picture = TestPicture(w, h, 1);
  HWND windows[2][2] = {{Window(1900, 10, 2 * w, 2 * h), Window(100, 400, w, h)},
                        {Window(1800, 600, w, h), Window(2500, 10, w, h)}};
  HWND part = Window(700, 700, w, w);
  VideoRender renders[2];
  for (int i = 0; i < 2; ++i) ASSERT_GE(renders[i].Open(windows[i][0], w, h), 0);

  constexpr int kPresents = 150;
  std::atomic<bool> presenting{true};
  std::atomic<int> rounds{0};  // of the application's calls: presents go on until there were plenty
  g_callbacks = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      // Each present waits for the application's calls to move on since the
      // last one. The locks need not go to the thread that waited longest, so
      // free-running loops could run all their presents before the first call
      // or after the last, and no present would race a change at all.
      int seen = -1;
      for (int n = 0; n < kPresents || rounds.load() < 200; ++n) {
        while (rounds.load() == seen) std::this_thread::yield();
        seen = rounds.load();
        const uint8_t shown = renders[i].ShowFrame(picture.data(), w, h, nullptr, nullptr, nullptr);
        EXPECT_LE(shown, 1);
        if (n % 50 == 49) renders[i].Repaint();
      }
    });
  }
  threads.emplace_back([&] {  // moves every window about, across the monitors
    for (int n = 0; presenting.load(); ++n) {
      for (auto& pair : windows) {
        for (HWND window : pair) plat::MoveWindow(window, 1800 + (n * 37) % 300, (n * 53) % 500, 2 * w, 2 * h, true);
      }
      if (n % 7 == 0) plat::ShowWindow(windows[1][1], n % 14 ? plat::SW_HIDE : plat::SW_SHOW);
    }
  });
  threads.emplace_back([&] {  // the application's calls on both players
    const plat::RECT rect{8, 8, 40, 24};
    for (int n = 0; presenting.load(); ++n) {
      VideoRender& r = renders[n % 2];
      r.ChangeDisplayWnd(windows[n % 2][(n / 2) % 2]);
      r.SetPartDisplay(n % 3 ? part : nullptr, &rect);
      r.SetDrawMode(1 + n % 2);
      r.RegOnDrawCallBack(n % 4 ? Draw : nullptr, n, 0);
      if (n % 25 == 0) r.ClearSurfaces(0);
      if (n % 40 == 0) plat::ChangeDisplayMode(nullptr);
      rounds.fetch_add(1);
    }
  });
  threads[0].join();
  threads[1].join();
  presenting = false;
  for (size_t i = 2; i < threads.size(); ++i) threads[i].join();
  EXPECT_GT(g_callbacks.load(), 0);
  // Both still show once left alone.
  for (int i = 0; i < 2; ++i) {
    renders[i].RegOnDrawCallBack(nullptr, 0, 0);
    renders[i].ShowFrame(picture.data(), w, h, nullptr, nullptr, nullptr);
    EXPECT_EQ(renders[i].ShowFrame(picture.data(), w, h, nullptr, nullptr, nullptr), 1);
  }
}

}  // namespace
}  // namespace zorv::test
