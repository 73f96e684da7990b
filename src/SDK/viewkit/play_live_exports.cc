// The player exports of live input, play control, sound, display and
// snapshots, and the scale factors of the rule grid.
#include "ZORV_ViewKit.h"
#include "export_forward.h"
#include "play_man.h"

namespace {

// The same wrapper as in the other player exports: each handle-based export below hands its handle
// and one PlayMan call to Forward.
template <typename Operation>
int OnPlayer(void* player, Operation operation) {
  return Forward<PlayMan>(player, operation);
}

// The grid that rule coordinates are given in.
constexpr double kGridWidth = 704.0;
constexpr double kGridHeight = 576.0;

}  // namespace

ZORV_EXTERN_C_BEGIN

int ZORV_Play_InputStream(void* player, const uint8_t* frame, int32_t length, uint8_t continuity, uint8_t show) {
  // The continuity and show flags go to InputStream with the frame; neither the pointer nor the
  // length is checked here.
  return OnPlayer(player, [&](PlayMan& p) { return p.InputStream(frame, length, continuity, show); });
}

int ZORV_Play_PlayStream(void* player, uint32_t state) {
  // PlayStream maps to SetPlayState, and the state value is passed on unchecked.
  return OnPlayer(player, [&](PlayMan& p) { return p.SetPlayState(state); });
}

int ZORV_Play_SetPlaySpeed(void* player, float speed, float intervalMs, uint8_t adaptive) {
  return OnPlayer(player, [&](PlayMan& p) { return p.SetPlaySpeed(speed, intervalMs, adaptive); });
}

int ZORV_Play_SetPreCacheCount(void* player, int32_t count) {
  return OnPlayer(player, [&](PlayMan& p) { return p.SetPreCacheCount(count); });
}

int ZORV_Play_SetCacheSize(void* player, int32_t videoBytes, int32_t audioBytes) {
  // Video bytes come first, then audio, in both this export and SetCacheSize.
  return OnPlayer(player, [&](PlayMan& p) { return p.SetCacheSize(videoBytes, audioBytes); });
}

int ZORV_Play_SetCacheProperty(void* player, uint8_t continuity) {
  return OnPlayer(player, [&](PlayMan& p) { return p.SetCacheProperty(continuity); });
}

int ZORV_Play_ClearCache(void* player) {
  return OnPlayer(player, [](PlayMan& p) { return p.ClearCache(); });
}

int ZORV_Play_GetVideoFrameCount(void* player, uint32_t* count) {
  return OnPlayer(player, [&](PlayMan& p) { return p.GetVideoFrameCount(count); });
}

int ZORV_Play_GetAudioFrameCount(void* player, uint32_t* count) {
  return OnPlayer(player, [&](PlayMan& p) { return p.GetAudioFrameCount(count); });
}

int ZORV_Play_GetPlayTimeStamp(void* player, uint32_t* ms) {
  return OnPlayer(player, [&](PlayMan& p) { return p.GetPlayTimeStamp(ms); });
}

int ZORV_Play_SetVideoType(void* player, uint8_t type) {
  return OnPlayer(player, [&](PlayMan& p) { return p.SetVideoType(type); });
}

int ZORV_Play_SetAdjustPri(void* player, uint8_t videoMaster) {
  return OnPlayer(player, [&](PlayMan& p) { return p.SetAdjustPri(videoMaster); });
}

int ZORV_Play_SetAudio(void* player, uint8_t on) {
  return OnPlayer(player, [&](PlayMan& p) { return p.SetAudio(on); });
}

int ZORV_Play_SetVolume(void* player, int32_t volume) {
  return OnPlayer(player, [&](PlayMan& p) { return p.SetVolume(volume); });
}

int ZORV_Play_GetVolume(void* player, int32_t* volume) {
  // A null out-pointer is refused with -1 here, before the handle is looked at; the other getters
  // in this file make no such check.
  if (volume == nullptr) return -1;
  return OnPlayer(player, [&](PlayMan& p) { return p.GetVolume(volume); });
}

int ZORV_Play_ChangeDisplayWnd(void* player, ZORV_HWND window) {
  return OnPlayer(player, [&](PlayMan& p) { return p.ChangeDisplayWnd(window); });
}

int ZORV_Play_SetPartDisplay(void* player, ZORV_HWND window, const ZORV_RECT* source) {
  return OnPlayer(player, [&](PlayMan& p) { return p.SetPartDisplay(window, source); });
}

int ZORV_Play_SetDrawMode(void* player, int32_t mode) {
  // SetDrawMode returns nothing, so a forwarded call reports 0; whatever Forward gives for an
  // unusable handle still comes through.
  return OnPlayer(player, [&](PlayMan& p) {
    p.SetDrawMode(mode);
    return 0;
  });
}

int ZORV_Play_RegOnDrawCallBack(void* player, ZORV_OnDrawCallBack callback, uint32_t user1, uint32_t user2) {
  return OnPlayer(player, [&](PlayMan& p) { return p.RegOnDrawCallBack(callback, user1, user2); });
}

int ZORV_Play_RepaintWindow(void* player) {
  return OnPlayer(player, [](PlayMan& p) { return p.RepaintWindow(); });
}

int ZORV_Play_CaptureOnePicture(void* player, uint8_t** picture, uint32_t* length, uint32_t format) {
  // The picture out-pointer, its length and the format code go to CaptureOnePicture with no check
  // here.
  return OnPlayer(player, [&](PlayMan& p) { return p.CaptureOnePicture(picture, length, format); });
}

// The scale from the 704-wide rule grid to a window: a 1408-pixel window gives 2.0, and a
// 352-pixel one gives 0.5.
float ZORV_SDK_ValueToWindow_rx(int32_t windowWidth) {
  return static_cast<float>(static_cast<double>(windowWidth) / kGridWidth);
}

// The same for heights against 576: a 288-pixel window gives 0.5, and a 1152-pixel one gives 2.0.
float ZORV_SDK_ValueToWindow_ry(int32_t windowHeight) {
  return static_cast<float>(static_cast<double>(windowHeight) / kGridHeight);
}

// The inverse scale, from window to grid: a 1408-pixel window gives 0.5, so this and rx for one
// width multiply to 1.
float ZORV_SDK_WindowToValue_rx(int32_t windowWidth) {
  return static_cast<float>(kGridWidth / static_cast<double>(windowWidth));
}

// The height inverse: a 1152-pixel window gives 0.5, and a 288-pixel one gives 2.0.
float ZORV_SDK_WindowToValue_ry(int32_t windowHeight) {
  return static_cast<float>(kGridHeight / static_cast<double>(windowHeight));
}

ZORV_EXTERN_C_END
