// What a player calls on its display and on its sound output. A player owns
// one of each: the standard ones (MakeVideoRenderDisplay, MakeAudioOutSound)
// are VideoRender and AudioOut; tests give a player their own to watch what
// it shows and plays, or to make the display or the sound fail.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/display/monitors.h"
#include "platform/display/window_handle.h"
#include "video_render.h"  // ZORV_OnDrawCallBack
#include "zorv_types.h"

struct ZORV_RULE_BLOCK;

// The video display, as VideoRender offers it.
class PlayerDisplay {
 public:
  virtual ~PlayerDisplay() = default;
  // Negative on failure.
  virtual int32_t Open(plat::HWND window, uint32_t width, uint32_t height) = 0;
  // An I420 picture of the size opened, the whole of it; 1 shown, 0 not.
  virtual uint8_t ShowFrame(const uint8_t* picture, uint32_t width, uint32_t height,
                            const ZORV_RULE_BLOCK* rule, const ZORV_MV_INFO* motion) = 0;
  virtual int32_t Repaint() = 0;
  virtual void ClearSurfaces(uint32_t fill) = 0;
  virtual int32_t ChangeDisplayWnd(plat::HWND window) = 0;
  virtual int32_t SetPartDisplay(plat::HWND window, const plat::RECT* rect) = 0;
  virtual int32_t RegOnDrawCallBack(ZORV_OnDrawCallBack callback, uint32_t user1, uint32_t user2) = 0;
  virtual int32_t SetDrawMode(uint32_t /*mode*/) { return 0; }
};

// The sound output, as AudioOut offers it. Calls must not overlap: the
// player makes each under its audio output lock.
class PlayerSound {
 public:
  virtual ~PlayerSound() = default;
  virtual bool SetWindow(plat::HWND window) = 0;
  // False when the output cannot take the format.
  virtual bool SetFormat(uint16_t channels, uint16_t bitsPerSample, uint32_t samplesPerSec) = 0;
  virtual void Write(const uint8_t* pcm, uint32_t length) = 0;
  virtual bool CheckUnderrun() = 0;
  virtual void Stop() = 0;
  virtual void Clear() = 0;
  virtual void Resume() = 0;
  virtual bool SetVolume(int32_t volume) = 0;
  virtual bool GetVolume(int32_t* volume) = 0;
};

std::unique_ptr<PlayerDisplay> MakeVideoRenderDisplay();
std::unique_ptr<PlayerSound> MakeAudioOutSound();
