// The headless back end: the framebuffer is all there is; tests read it back.
#include "platform/display/display_backend.h"

namespace plat {

namespace {

class HeadlessDisplay final : public DisplayBackend {
 public:
  const char* Name() const override { return "headless"; }
  std::vector<RECT> Monitors() override { return {}; }
  void WindowChanged(const BackendWindow&) override {}
  void WindowDestroyed(HWND) override {}
  void ClientPixels(HWND, int32_t, int32_t, const uint32_t*, size_t) override {}
  void Flush() override {}
  bool WantsPixels() const override { return false; }
};

}  // namespace

std::unique_ptr<DisplayBackend> OpenHeadlessDisplay(bool) { return std::make_unique<HeadlessDisplay>(); }

}  // namespace plat
