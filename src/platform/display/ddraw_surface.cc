// Surfaces: lock, clipper, device contexts, lost and restore.
#include <utility>

#include "platform/display/ddraw_objects.h"
#include "platform/display/gdi_internal.h"

namespace plat {

// The owner stays referenced for the surface's lifetime, and its device state is held by shared
// pointer, so the `device` reference stays valid until the surface is destroyed.
SurfaceObject::SurfaceObject(DirectDrawObject* owner, const SurfaceLayout& surfaceLayout)
    : layout(surfaceLayout), device(*owner->Device()), owner_(owner), deviceRef_(owner->Device()) {
  owner_->AddRef();
}

SurfaceObject::~SurfaceObject() {
  ClipperObject* oldClipper = nullptr;
  {
    WorldLock lock = LockWorld();
    // Gives back the bytes that CreateSurface charged to the device's video memory use.
    if (videoMemory) device.videoMemoryUsed -= layout.bytes;
    if (dc != nullptr) DestroySurfaceDc(TheWorld(), dc, this);
    oldClipper = std::exchange(clipper, nullptr);
  }
  // The clipper and owner references are released only after the world lock has been let go.
  if (oldClipper) oldClipper->Release();
  owner_->Release();
}

bool SurfaceObject::Lost(World& w) {
  // Any mode change since creation or the last Restore marks the surface as lost. A primary
  // surface is also lost once its monitor is gone.
  if (generation != device.modeGeneration) return true;
  return primary && FindMonitor(w, monitor) == nullptr;
}

RECT SurfaceObject::ScreenArea(World& w) const {
  if (primary) {
    if (MonitorState* m = FindMonitor(w, monitor)) return m->config.rect;
  }
  return {0, 0, static_cast<int32_t>(layout.width), static_cast<int32_t>(layout.height)};
}

namespace {

void Describe(const SurfaceObject& s, DDSURFACEDESC2* desc) {
  *desc = {};
  desc->dwSize = sizeof(DDSURFACEDESC2);
  desc->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
  desc->dwWidth = s.layout.width;
  desc->dwHeight = s.layout.height;
  desc->lPitch = s.layout.pitch;
  desc->ddpfPixelFormat = PixelFormatOf(s.layout.format);
  desc->ddsCaps.dwCaps = s.primary ? DDSCAPS_PRIMARYSURFACE : DDSCAPS_OFFSCREENPLAIN;
  // A primary surface is always described as being in video memory.
  desc->ddsCaps.dwCaps |= s.videoMemory || s.primary ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY;
}

}  // namespace

HRESULT SurfaceObject::Lock(RECT* rect, DDSURFACEDESC2* desc, uint32_t, void*) {
  if (desc == nullptr || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  if (const HRESULT hr = device.Fail(DisplayCall::kLock); hr != DD_OK) return hr;
  if (Lost(w)) return DDERR_SURFACELOST;
  if (locked || dcOut) return DDERR_SURFACEBUSY;
  const RECT whole{0, 0, static_cast<int32_t>(layout.width), static_cast<int32_t>(layout.height)};
  RECT area = whole;
  if (rect != nullptr) {
    RECT inside;
    // The rectangle must be non-empty and lie entirely within the surface, that is, its
    // intersection with the whole surface must equal the rectangle itself.
    if (RectEmpty(*rect) || !IntersectRect(*rect, whole, &inside) || inside.left != rect->left ||
        inside.top != rect->top || inside.right != rect->right || inside.bottom != rect->bottom) {
      return DDERR_INVALIDRECT;
    }
    area = *rect;
  }
  Describe(*this, desc);
  desc->dwFlags |= DDSD_LPSURFACE;
  // Example: with RGB32, pitch 416 and a rectangle starting at (10, 2), the pointer is 2 * 416 +
  // 10 * 4 = 872 bytes in. For YV12, this points into the Y plane.
  desc->lpSurface = memory + int64_t{area.top} * layout.pitch + int64_t{area.left} * BytesPerPixel(layout.format);
  locked = true;
  return DD_OK;
}

HRESULT SurfaceObject::Unlock(RECT*) {
  WorldLock lock = LockWorld();
  if (!locked) return DDERR_NOTLOCKED;
  locked = false;  // even when the driver reports a failure, the memory is given back
  if (const HRESULT hr = device.Fail(DisplayCall::kUnlock); hr != DD_OK) return hr;
  // The caller may have written anywhere in a primary surface, so its whole screen area is
  // refreshed.
  if (primary) RefreshWindows(TheWorld(), ScreenArea(TheWorld()));
  return DD_OK;
}

HRESULT SurfaceObject::GetSurfaceDesc(DDSURFACEDESC2* desc) {
  if (desc == nullptr || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
  // Takes no lock and does not call the device's failure hook.
  Describe(*this, desc);
  return DD_OK;
}

HRESULT SurfaceObject::SetClipper(IDirectDrawClipper* newClipper) {
  ClipperObject* old = nullptr;
  {
    WorldLock lock = LockWorld();
    if (const HRESULT hr = device.Fail(DisplayCall::kSetClipper); hr != DD_OK) return hr;
    auto* next = static_cast<ClipperObject*>(newClipper);
    // Setting the clipper that is already attached leaves its reference count unchanged.
    if (next == clipper) return DD_OK;
    // The new clipper gains a reference before it is stored. The old one is released after the
    // lock is let go.
    if (next) next->AddRef();
    old = std::exchange(clipper, next);
  }
  if (old) old->Release();
  return DD_OK;
}

HRESULT SurfaceObject::Blt(RECT* destRect, IDirectDrawSurface7* source, RECT* sourceRect, uint32_t flags,
                           DDBLTFX* fx) {
  WorldLock lock = LockWorld();
  // The source must be null or a SurfaceObject created by this code.
  return BlitLocked(TheWorld(), *this, destRect, static_cast<SurfaceObject*>(source), sourceRect, flags, fx);
}

HRESULT SurfaceObject::GetDC(HDC* out) {
  if (out == nullptr) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  if (const HRESULT hr = device.Fail(DisplayCall::kGetDC); hr != DD_OK) return hr;
  // Only RGB32 surfaces can hand out a device context. The checks run in this order: format, lost,
  // context already out, locked.
  if (layout.format != SurfaceFormat::kRgb32) return DDERR_CANTCREATEDC;
  if (Lost(w)) return DDERR_SURFACELOST;
  if (dcOut) return DDERR_DCALREADYCREATED;
  if (locked) return DDERR_SURFACEBUSY;
  const SurfaceTarget target{this, memory, layout.pitch, static_cast<int32_t>(layout.width),
                             static_cast<int32_t>(layout.height), primary, ScreenArea(w)};
  dc = CreateSurfaceDc(w, target);
  if (dc == nullptr) return DDERR_OUTOFMEMORY;
  dcOut = true;
  *out = dc;
  return DD_OK;
}

HRESULT SurfaceObject::ReleaseDC(HDC released) {
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  // Only the context handed out by GetDC can be released, and only if DestroySurfaceDc accepts it.
  if (!dcOut || released != dc || !DestroySurfaceDc(w, released, this)) return DDERR_NODC;
  dcOut = false;
  dc = nullptr;
  // A primary surface may have been drawn to anywhere through the context, so its whole screen
  // area is refreshed.
  if (primary) RefreshWindows(w, ScreenArea(w));
  return DD_OK;
}

HRESULT SurfaceObject::IsLost() {
  WorldLock lock = LockWorld();
  return Lost(TheWorld()) ? DDERR_SURFACELOST : DD_OK;
}

HRESULT SurfaceObject::Restore() {
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  if (const HRESULT hr = device.Fail(DisplayCall::kRestore); hr != DD_OK) return hr;
  if (primary && FindMonitor(w, monitor) == nullptr) return DDERR_WRONGMODE;
  // Only the generation is brought up to date; the surface's memory and contents are left as they
  // were.
  generation = device.modeGeneration;
  return DD_OK;
}

}  // namespace plat
