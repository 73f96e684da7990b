// Internal: the objects behind the DirectDraw interfaces.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/display/ddraw.h"
#include "platform/display/display_world.h"

namespace plat {

template <class Interface>
class RefCounted : public Interface {
 public:
  uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() override {
    const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<uint32_t> refs_{1};
};

class DirectDrawObject final : public RefCounted<IDirectDraw7> {
 public:
  explicit DirectDrawObject(std::shared_ptr<DeviceState> device) : device_(std::move(device)) {}
  HRESULT SetCooperativeLevel(HWND window, uint32_t flags) override;
  HRESULT GetCaps(DDCAPS* driverCaps, DDCAPS* emulationCaps) override;
  HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** surface, void* outer) override;
  HRESULT CreateClipper(uint32_t flags, IDirectDrawClipper** clipper, void* outer) override;
  HRESULT RestoreDisplayMode() override;

  const std::shared_ptr<DeviceState>& Device() const { return device_; }

 private:
  std::shared_ptr<DeviceState> device_;
  bool cooperative_ = false;  // world lock
};

class ClipperObject final : public RefCounted<IDirectDrawClipper> {
 public:
  explicit ClipperObject(std::shared_ptr<DeviceState> device) : device_(std::move(device)) {}
  HRESULT SetHWnd(uint32_t flags, HWND window) override;
  HRESULT GetHWnd(HWND* window) override;

  HWND window = nullptr;  // world lock

 private:
  std::shared_ptr<DeviceState> device_;
};

enum class SurfaceFormat { kRgb32, kYv12, kYuy2, kRgb24, kRgb16 };

// Bytes of one pixel (of the Y plane for YV12).
int32_t BytesPerPixel(SurfaceFormat format);
bool IsRgb(SurfaceFormat format);

struct SurfaceLayout {
  SurfaceFormat format;
  uint32_t width;
  uint32_t height;
  int32_t pitch;
  uint64_t bytes;
};

class SurfaceObject final : public RefCounted<IDirectDrawSurface7> {
 public:
  SurfaceObject(DirectDrawObject* owner, const SurfaceLayout& layout);
  ~SurfaceObject() override;
  HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc, uint32_t flags, void* event) override;
  HRESULT Unlock(RECT* rect) override;
  HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc) override;
  HRESULT SetClipper(IDirectDrawClipper* clipper) override;
  HRESULT Blt(RECT* destRect, IDirectDrawSurface7* source, RECT* sourceRect, uint32_t flags, DDBLTFX* fx) override;
  HRESULT GetDC(HDC* dc) override;
  HRESULT ReleaseDC(HDC dc) override;
  HRESULT IsLost() override;
  HRESULT Restore() override;

  // Set once by the creator, before the surface is handed out.
  const SurfaceLayout layout;
  DeviceState& device;
  uint8_t* memory = nullptr;
  AlignedBytes ownMemory;
  bool videoMemory = false;
  bool primary = false;
  HMONITOR monitor = nullptr;
  std::shared_ptr<Framebuffer> framebuffer;

  // World lock.
  uint64_t generation = 0;
  bool locked = false;
  bool dcOut = false;
  HDC dc = nullptr;
  ClipperObject* clipper = nullptr;

  bool Lost(World& w);
  // Where the surface lies on the screen: its monitor's rectangle (a primary
  // surface) or its own size at (0, 0).
  RECT ScreenArea(World& w) const;

 private:
  DirectDrawObject* owner_;
  std::shared_ptr<DeviceState> deviceRef_;
};

// Blt with the world lock held and the arguments checked as far as the surfaces go.
HRESULT BlitLocked(World& w, SurfaceObject& dest, RECT* destRect, SurfaceObject* source, RECT* sourceRect,
                   uint32_t flags, const DDBLTFX* fx);

DDPIXELFORMAT PixelFormatOf(SurfaceFormat format);

}  // namespace plat
