// DirectDrawCreateEx, the device object and clippers.
#include <algorithm>

#include "platform/display/ddraw_objects.h"

namespace plat {

const GUID IID_IDirectDraw7 = {0x15E65EC0, 0x3B9C, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};

namespace {

// Largest width or height that CreateSurface accepts for an off-screen surface.
constexpr uint32_t kMaxSide = 16384;

// The GUID a device is known by: the default device is the primary monitor's.
bool ResolveDevice(World& w, const GUID* guid, GUID* out) {
  // A null GUID selects the default device.
  if (guid == nullptr) {
    *out = w.monitors.empty() ? GUID{} : w.monitors.front().config.deviceGuid;
    return true;
  }
  // Any other GUID must name a monitor or a known non-display device. Otherwise DirectDrawCreateEx
  // fails with DDERR_INVALIDDIRECTDRAWGUID.
  if (MonitorByGuid(w, *guid) == nullptr && !IsNonDisplayDevice(w, *guid)) return false;
  *out = *guid;
  return true;
}

void FillCaps(const DeviceState& d, bool hardware, DDCAPS* caps) {
  // The caller's dwSize is saved and put back, because the rest of the structure is cleared.
  const uint32_t size = caps->dwSize;
  *caps = {};
  caps->dwSize = size;
  caps->dwCaps = DDCAPS_BLT | DDCAPS_BLTFOURCC | DDCAPS_BLTCOLORFILL;
  // Emulation caps always report stretching. Driver caps follow the device's stretchCaps control.
  const bool stretch = hardware ? d.controls.stretchCaps : true;
  if (stretch) {
    caps->dwCaps |= DDCAPS_BLTSTRETCH;
    caps->dwFXCaps = DDFXCAPS_BLTSTRETCHX | DDFXCAPS_BLTSTRETCHY;
  }
  caps->ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_PRIMARYSURFACE | DDSCAPS_SYSTEMMEMORY;
  // Video memory appears only in driver caps, and only for a device with a nonzero budget.
  if (hardware && d.controls.videoMemoryBytes > 0) {
    caps->ddsCaps.dwCaps |= DDSCAPS_VIDEOMEMORY;
    caps->dwVidMemTotal = static_cast<uint32_t>(std::min<uint64_t>(d.controls.videoMemoryBytes, UINT32_MAX));
    // Free memory is the budget minus what is in use, floored at zero if use exceeds the budget.
    // Both figures are clamped to 32 bits.
    const uint64_t left = d.controls.videoMemoryBytes - std::min(d.videoMemoryUsed, d.controls.videoMemoryBytes);
    caps->dwVidMemFree = static_cast<uint32_t>(std::min<uint64_t>(left, UINT32_MAX));
  }
}

// The display format of a device.
SurfaceFormat DisplayFormatOf(const DeviceState& d) {
  // Any depth other than 24 or 16 bits is treated as 32-bit.
  if (d.controls.displayBits == 24) return SurfaceFormat::kRgb24;
  if (d.controls.displayBits == 16) return SurfaceFormat::kRgb16;
  return SurfaceFormat::kRgb32;
}

// The format an off-screen description asks for.
HRESULT FormatOf(const DeviceState& d, const DDSURFACEDESC2& desc, SurfaceFormat* format) {
  // Without a pixel format, the surface takes the device's display format, which may be 24 or 16
  // bit.
  if (!(desc.dwFlags & DDSD_PIXELFORMAT)) {
    *format = DisplayFormatOf(d);
    return DD_OK;
  }
  const DDPIXELFORMAT& pf = desc.ddpfPixelFormat;
  if (pf.dwFlags & DDPF_FOURCC) {
    if (pf.dwFourCC == FOURCC_YV12) *format = SurfaceFormat::kYv12;
    else if (pf.dwFourCC == FOURCC_YUY2) *format = SurfaceFormat::kYuy2;
    else return DDERR_INVALIDPIXELFORMAT;
    return DD_OK;
  }
  // The only explicit RGB format accepted is 32 bits. Its channel masks are not checked.
  if ((pf.dwFlags & DDPF_RGB) && pf.dwRGBBitCount == 32) {
    *format = SurfaceFormat::kRgb32;
    return DD_OK;
  }
  return DDERR_INVALIDPIXELFORMAT;
}

uint32_t FormatBit(SurfaceFormat f) {
  // Every RGB format maps to the display bit. The device's formats control therefore gates YV12,
  // YUY2 and display-format surfaces as three separate choices.
  return f == SurfaceFormat::kYv12 ? kFormatYv12 : f == SurfaceFormat::kYuy2 ? kFormatYuy2 : kFormatDisplay;
}

// Pitch and size in 64 bits: rows a multiple of 32 bytes, YV12 with its two chroma planes.
SurfaceLayout LayoutOf(SurfaceFormat format, uint32_t width, uint32_t height) {
  const uint64_t bytesPerPixel = static_cast<uint64_t>(BytesPerPixel(format));
  // Examples: width 100 in RGB32 is 400 bytes, rounded up to a pitch of 416. YV12 at 100 by 50
  // gets pitch 128 and 6400 bytes of Y, plus two 64-byte-pitch chroma planes of 25 rows, 9600
  // bytes in all.
  const uint64_t pitch = (uint64_t{width} * bytesPerPixel + 31) & ~uint64_t{31};
  uint64_t bytes = pitch * height;
  if (format == SurfaceFormat::kYv12) bytes += 2 * (pitch / 2) * (height / 2);
  return {format, width, height, static_cast<int32_t>(pitch), bytes};
}

}  // namespace

int32_t BytesPerPixel(SurfaceFormat f) {
  switch (f) {
    case SurfaceFormat::kRgb32:
      return 4;
    case SurfaceFormat::kRgb24:
      return 3;
    case SurfaceFormat::kRgb16:
    case SurfaceFormat::kYuy2:
      return 2;
    case SurfaceFormat::kYv12:
      break;
  }
  // YV12 reports one byte per pixel for its Y plane. Its chroma planes are addressed separately by
  // their callers.
  return 1;
}

bool IsRgb(SurfaceFormat f) {
  return f == SurfaceFormat::kRgb32 || f == SurfaceFormat::kRgb24 || f == SurfaceFormat::kRgb16;
}

DDPIXELFORMAT PixelFormatOf(SurfaceFormat format) {
  DDPIXELFORMAT pf{};
  pf.dwSize = sizeof(DDPIXELFORMAT);
  switch (format) {
    case SurfaceFormat::kRgb32:
    // 24- and 32-bit RGB use the same channel masks and differ only in bit count.
    case SurfaceFormat::kRgb24:
      pf.dwFlags = DDPF_RGB;
      pf.dwRGBBitCount = format == SurfaceFormat::kRgb32 ? 32 : 24;
      pf.dwRBitMask = 0x00FF0000;
      pf.dwGBitMask = 0x0000FF00;
      pf.dwBBitMask = 0x000000FF;
      break;
    case SurfaceFormat::kRgb16:
      pf.dwFlags = DDPF_RGB;
      pf.dwRGBBitCount = 16;
      pf.dwRBitMask = 0xF800;
      pf.dwGBitMask = 0x07E0;
      pf.dwBBitMask = 0x001F;
      break;
    case SurfaceFormat::kYv12:
      pf.dwFlags = DDPF_FOURCC;
      pf.dwFourCC = FOURCC_YV12;
      pf.dwRGBBitCount = 12;
      break;
    case SurfaceFormat::kYuy2:
      pf.dwFlags = DDPF_FOURCC;
      pf.dwFourCC = FOURCC_YUY2;
      pf.dwRGBBitCount = 16;
      break;
  }
  return pf;
}

HRESULT DirectDrawCreateEx(const GUID* guid, void** object, const GUID& interfaceId, void* outer) {
  // Arguments are checked before the world lock is taken. After that, *object is cleared so that
  // every later failure leaves it null.
  if (object == nullptr || outer != nullptr || !(interfaceId == IID_IDirectDraw7)) return DDERR_INVALIDPARAMS;
  *object = nullptr;
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  GUID resolved;
  if (!ResolveDevice(w, guid, &resolved)) return DDERR_INVALIDDIRECTDRAWGUID;
  std::shared_ptr<DeviceState> device = DeviceFor(w, resolved);
  if (const HRESULT hr = device->Fail(DisplayCall::kDirectDrawCreate); hr != DD_OK) return hr;
  *object = static_cast<IDirectDraw7*>(new DirectDrawObject(std::move(device)));
  return DD_OK;
}

HRESULT DirectDrawObject::SetCooperativeLevel(HWND window, uint32_t flags) {
  WorldLock lock = LockWorld();
  if (const HRESULT hr = device_->Fail(DisplayCall::kSetCooperativeLevel); hr != DD_OK) return hr;
  // Any flags are accepted as long as DDSCL_NORMAL is among them. The window is only checked to be
  // null or known and is not stored.
  if (!(flags & DDSCL_NORMAL)) return DDERR_INVALIDPARAMS;
  if (window != nullptr && FindWindowState(TheWorld(), window) == nullptr) return DDERR_INVALIDPARAMS;
  // CreateSurface returns DDERR_NOCOOPERATIVELEVELSET until this has succeeded.
  cooperative_ = true;
  return DD_OK;
}

HRESULT DirectDrawObject::GetCaps(DDCAPS* driverCaps, DDCAPS* emulationCaps) {
  if (driverCaps == nullptr && emulationCaps == nullptr) return DDERR_INVALIDPARAMS;
  // Every structure passed in must carry the exact DDCAPS size; this is checked before the lock is
  // taken.
  if ((driverCaps && driverCaps->dwSize != sizeof(DDCAPS)) || (emulationCaps && emulationCaps->dwSize != sizeof(DDCAPS))) {
    return DDERR_INVALIDPARAMS;
  }
  WorldLock lock = LockWorld();
  if (const HRESULT hr = device_->Fail(DisplayCall::kGetCaps); hr != DD_OK) return hr;
  if (driverCaps) FillCaps(*device_, true, driverCaps);
  if (emulationCaps) FillCaps(*device_, false, emulationCaps);
  return DD_OK;
}

HRESULT DirectDrawObject::CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** surface, void* outer) {
  if (desc == nullptr || surface == nullptr || outer != nullptr || desc->dwSize != sizeof(DDSURFACEDESC2) ||
      !(desc->dwFlags & DDSD_CAPS)) {
    return DDERR_INVALIDPARAMS;
  }
  *surface = nullptr;
  WorldLock lock = LockWorld();
  World& w = TheWorld();
  if (const HRESULT hr = device_->Fail(DisplayCall::kCreateSurface); hr != DD_OK) return hr;
  if (!cooperative_) return DDERR_NOCOOPERATIVELEVELSET;
  const uint32_t caps = desc->ddsCaps.dwCaps;
  const bool inVideo = caps & DDSCAPS_VIDEOMEMORY, inSystem = caps & DDSCAPS_SYSTEMMEMORY;
  // Asking for both video and system memory at once is contradictory and is refused.
  if (inVideo && inSystem) return DDERR_INVALIDPARAMS;

  if (caps & DDSCAPS_PRIMARYSURFACE) {
    // A primary surface takes its size and format from the monitor's framebuffer, so a description
    // that specifies them is refused.
    if (desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT)) return DDERR_INVALIDPARAMS;
    MonitorState* monitor = MonitorByGuid(w, device_->guid);
    if (monitor == nullptr) return DDERR_NOPRIMARY;
    Framebuffer* fb = FramebufferOf(*monitor);
    if (fb == nullptr) return DDERR_OUTOFMEMORY;
    const SurfaceLayout layout{SurfaceFormat::kRgb32, static_cast<uint32_t>(fb->width),
                               static_cast<uint32_t>(fb->height), fb->pitch,
                               uint64_t(fb->pitch) * uint64_t(fb->height)};
    auto* s = new SurfaceObject(this, layout);
    s->primary = true;
    s->monitor = monitor->handle;
    // The surface keeps a shared reference to the monitor's framebuffer, which `memory` points
    // into.
    s->framebuffer = monitor->framebuffer;
    s->memory = fb->memory.get();
    // Recording the mode generation lets Lost report the surface as lost once the device's mode
    // changes.
    s->generation = device_->modeGeneration;
    *surface = s;
    return DD_OK;
  }

  if ((desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT)) return DDERR_INVALIDPARAMS;
  if (desc->dwWidth == 0 || desc->dwHeight == 0 || desc->dwWidth > kMaxSide || desc->dwHeight > kMaxSide) {
    return DDERR_INVALIDPARAMS;
  }
  SurfaceFormat format;
  if (const HRESULT hr = FormatOf(*device_, *desc, &format); hr != DD_OK) return hr;
  if (!(device_->controls.formats & FormatBit(format))) return DDERR_INVALIDPIXELFORMAT;
  // YUV formats pair chroma across two columns, so odd widths are refused. YV12 also shares chroma
  // across two rows, so its height must be even too.
  if (!IsRgb(format) && (desc->dwWidth % 2 != 0)) return DDERR_INVALIDPARAMS;
  if (format == SurfaceFormat::kYv12 && (desc->dwHeight % 2 != 0)) return DDERR_INVALIDPARAMS;
  const SurfaceLayout layout = LayoutOf(format, desc->dwWidth, desc->dwHeight);
  if (layout.bytes > kMaxSurfaceBytes) return DDERR_OUTOFMEMORY;

  const uint64_t budget = device_->controls.videoMemoryBytes;
  // The budget is compared with current use before subtracting, so use beyond the budget cannot
  // wrap around. For example, with a budget of 1000 and 400 used, a 700-byte surface does not fit.
  const bool fitsVideo = budget >= device_->videoMemoryUsed && budget - device_->videoMemoryUsed >= layout.bytes;
  if (inVideo && !fitsVideo) return DDERR_OUTOFVIDEOMEMORY;
  // With neither memory flag, the surface goes to video memory when it fits and to system memory
  // otherwise. An explicit system-memory request never uses video memory.
  const bool video = inVideo || (!inSystem && fitsVideo);
  AlignedBytes memory = AllocateAligned(layout.bytes);
  if (!memory) return DDERR_OUTOFMEMORY;
  auto* s = new SurfaceObject(this, layout);
  s->memory = memory.get();
  s->ownMemory = std::move(memory);
  s->videoMemory = video;
  s->generation = device_->modeGeneration;
  // The surface's destructor subtracts this charge again.
  if (video) device_->videoMemoryUsed += layout.bytes;
  *surface = s;
  return DD_OK;
}

// The flags argument is ignored.
HRESULT DirectDrawObject::CreateClipper(uint32_t, IDirectDrawClipper** clipper, void* outer) {
  if (clipper == nullptr || outer != nullptr) return DDERR_INVALIDPARAMS;
  *clipper = nullptr;
  WorldLock lock = LockWorld();
  if (const HRESULT hr = device_->Fail(DisplayCall::kCreateClipper); hr != DD_OK) return hr;
  *clipper = new ClipperObject(device_);
  return DD_OK;
}

// Has no effect and always succeeds.
HRESULT DirectDrawObject::RestoreDisplayMode() { return DD_OK; }

HRESULT ClipperObject::SetHWnd(uint32_t, HWND handle) {
  WorldLock lock = LockWorld();
  if (const HRESULT hr = device_->Fail(DisplayCall::kSetHWnd); hr != DD_OK) return hr;
  // A null window is allowed; Blt then clips to the whole surface.
  if (handle != nullptr && FindWindowState(TheWorld(), handle) == nullptr) return DDERR_INVALIDPARAMS;
  window = handle;
  return DD_OK;
}

HRESULT ClipperObject::GetHWnd(HWND* out) {
  if (out == nullptr) return DDERR_INVALIDPARAMS;
  WorldLock lock = LockWorld();
  *out = window;
  return DD_OK;
}

}  // namespace plat
