// The standard display of a player: its VideoRender.
#include "play_man_outputs.h"
#include "video_render.h"

namespace {

// Forwards each PlayerDisplay call to the one VideoRender it owns, and passes arguments and
// results through unchanged.
class VideoRenderDisplay final : public PlayerDisplay {
 public:
  int32_t Open(plat::HWND window, uint32_t width, uint32_t height) override {
    return render_.Open(window, width, height);
  }
  uint8_t ShowFrame(const uint8_t* picture, uint32_t width, uint32_t height, const ZORV_RULE_BLOCK* rule,
                    const ZORV_MV_INFO* motion) override {
    // No source rectangle is passed, so each device's blit to the screen takes the whole video
    // surface.
    return render_.ShowFrame(picture, width, height, nullptr, rule, motion);
  }
  int32_t Repaint() override { return render_.Repaint(); }
  void ClearSurfaces(uint32_t fill) override { render_.ClearSurfaces(fill); }
  int32_t ChangeDisplayWnd(plat::HWND window) override { return render_.ChangeDisplayWnd(window); }
  int32_t SetPartDisplay(plat::HWND window, const plat::RECT* rect) override {
    return render_.SetPartDisplay(window, rect);
  }
  int32_t RegOnDrawCallBack(ZORV_OnDrawCallBack callback, uint32_t user1, uint32_t user2) override {
    return render_.RegOnDrawCallBack(callback, user1, user2);
  }
  int32_t SetDrawMode(uint32_t mode) override { return render_.SetDrawMode(mode); }

 private:
  VideoRender render_;
};

}  // namespace

// Each call makes a new display with its own VideoRender, and the caller owns it through the
// returned pointer.
std::unique_ptr<PlayerDisplay> MakeVideoRenderDisplay() { return std::make_unique<VideoRenderDisplay>(); }
