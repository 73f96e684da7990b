// VideoRender: the device list, opening the devices and making their surfaces,
// and the settings.
#include "video_render.h"

#include <new>
#include <utility>
#include <vector>

#include "display_devices.h"

namespace {

// The pointer is cleared before Release runs, so a second call on the same member is a no-op
// rather than a second release.
template <class T>
void ReleaseAndClear(T*& object) {
  if (object != nullptr) std::exchange(object, nullptr)->Release();
}

// No pixel format is set here, so the surface takes the display format unless SetFourCc adds one.
plat::DDSURFACEDESC2 OffscreenDesc(uint32_t width, uint32_t height, bool videoMemory) {
  plat::DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = plat::DDSD_CAPS | plat::DDSD_HEIGHT | plat::DDSD_WIDTH;
  desc.dwWidth = width;
  desc.dwHeight = height;
  desc.ddsCaps.dwCaps =
      plat::DDSCAPS_OFFSCREENPLAIN | (videoMemory ? plat::DDSCAPS_VIDEOMEMORY : plat::DDSCAPS_SYSTEMMEMORY);
  return desc;
}

// bits goes into the RGB bit count field; the YUV attempts pass 12 for YV12 and 16 for YUY2.
void SetFourCc(plat::DDSURFACEDESC2* desc, uint32_t fourCc, uint32_t bits) {
  desc->dwFlags |= plat::DDSD_PIXELFORMAT;
  desc->ddpfPixelFormat = {};
  desc->ddpfPixelFormat.dwSize = sizeof(plat::DDPIXELFORMAT);
  desc->ddpfPixelFormat.dwFlags = plat::DDPF_FOURCC;
  desc->ddpfPixelFormat.dwFourCC = fourCc;
  desc->ddpfPixelFormat.dwRGBBitCount = bits;
}

}  // namespace

// The list keeps enumeration order by appending through a tail pointer. A failed allocation ends
// the list early, and an empty enumeration yields one zeroed entry.
VideoRender::VideoRender() {
  std::vector<DisplayDeviceEntry> entries = DisplayDevicesNow();
  if (entries.empty()) entries.emplace_back();  // the default device on the primary screen
  DisplayDevice** tail = &devices_;
  for (const DisplayDeviceEntry& entry : entries) {
    auto* device = new (std::nothrow) DisplayDevice{};
    if (device == nullptr) break;
    device->guid = entry.guid;
    device->monitor = entry.monitor;
    *tail = device;
    tail = &device->next;
  }
}

// Both locks are taken in the documented order, so no present or settings call can run while nodes
// are freed.
VideoRender::~VideoRender() {
  ZORVAutoLock display(&displayLock_);
  ZORVAutoLock settings(&settingsLock_);
  overlayOn_ = 0;
  // Each node is released and unlinked before it is deleted, so devices_ never points at freed
  // memory.
  while (DisplayDevice* device = devices_) {
    ReleaseDevice(device);
    devices_ = device->next;
    delete device;
  }
}

// Every pointer is checked, so a partly opened device is handled. Surfaces and clippers go before
// the DirectDraw object that made them, and the display mode and normal cooperative level are
// restored first.
void VideoRender::ReleaseDevice(DisplayDevice* d) {
  ReleaseAndClear(d->clipper);
  ReleaseAndClear(d->partClipper);
  ReleaseAndClear(d->drawing);
  ReleaseAndClear(d->video);
  ReleaseAndClear(d->primary);
  if (d->directDraw != nullptr) {
    d->directDraw->RestoreDisplayMode();
    d->directDraw->SetCooperativeLevel(window_, plat::DDSCL_NORMAL);
    ReleaseAndClear(d->directDraw);
  }
}

// The list nodes and window_ stay; only the DirectDraw objects and the size go.
void VideoRender::ReleaseDevices() {
  width_ = 0;
  height_ = 0;
  for (DisplayDevice* d = devices_; d != nullptr; d = d->next) ReleaseDevice(d);
}

// A clipper that could not be made, bound or attached is released: a device
// keeps no clipper that does not clip to its window.
plat::HRESULT VideoRender::BindClipper(DisplayDevice* d, plat::IDirectDrawClipper** clipper, plat::HWND window) {
  // A previous clipper is dropped first, so binding again does not hold two.
  ReleaseAndClear(*clipper);
  plat::HRESULT hr = d->directDraw->CreateClipper(0, clipper, nullptr);
  if (hr >= 0) hr = (*clipper)->SetHWnd(0, window);
  if (hr >= 0) hr = d->primary->SetClipper(*clipper);
  if (hr < 0) ReleaseAndClear(*clipper);
  return hr;
}

// The drawing surface is not required here; OpenDevice adds that test for draw mode 1 with the
// overlay on.
bool VideoRender::DeviceOpen(const DisplayDevice* d) {
  return d->directDraw != nullptr && d->primary != nullptr && d->video != nullptr && d->clipper != nullptr;
}

bool VideoRender::CreateDirectDraw(DisplayDevice* d) {
  void* object = nullptr;
  // A null GUID makes DirectDrawCreateEx use the default device.
  const plat::GUID* guid = d->guid == plat::GUID{} ? nullptr : &d->guid;
  if (plat::DirectDrawCreateEx(guid, &object, plat::IID_IDirectDraw7, nullptr) < 0) return false;
  d->directDraw = static_cast<plat::IDirectDraw7*>(object);
  // A refused cooperative level releases the object just made, leaving the device empty.
  if (d->directDraw->SetCooperativeLevel(window_, plat::DDSCL_NORMAL) >= 0) return true;
  ReleaseDevice(d);
  return false;
}

bool VideoRender::ReopenDevice(DisplayDevice* d) {
  ReleaseDevice(d);
  plat::HRESULT hr = plat::DD_OK;
  if (!CreateDirectDraw(d)) return false;
  if (!OpenDevice(d, &hr)) {
    ReleaseDevice(d);
    return false;
  }
  // The part display this device missed while it was closed.
  if (partDisplayOn_ && partWindow_ != nullptr && d->directDraw->CreateClipper(0, &d->partClipper, nullptr) >= 0 &&
      d->partClipper->SetHWnd(0, partWindow_) < 0) {
    // A part clipper that cannot be bound is dropped; one that could not be created stays null.
    ReleaseAndClear(d->partClipper);
  }
  return true;
}

// The device's surfaces and clipper once its DirectDraw object is made; false
// when a step failed (*result is then its HRESULT), the device then holding
// what it made so far.
bool VideoRender::OpenDevice(DisplayDevice* d, plat::HRESULT* result) {
  plat::DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = plat::DDSD_CAPS;
  desc.ddsCaps.dwCaps = plat::DDSCAPS_PRIMARYSURFACE;
  if ((*result = d->directDraw->CreateSurface(&desc, &d->primary, nullptr)) < 0) return false;
  plat::DDCAPS caps{};
  caps.dwSize = sizeof caps;
  if ((*result = d->directDraw->GetCaps(&caps, nullptr)) < 0) return false;
  // Hardware stretching from video memory lets CreateSurfaces try video memory first.
  if ((caps.dwFXCaps & plat::DDFXCAPS_BLTSTRETCHX) && (caps.ddsCaps.dwCaps & plat::DDSCAPS_VIDEOMEMORY)) {
    videoMemory_ = 1;  // stays set for the devices that follow
  }
  if ((*result = CreateSurfaces(d)) < 0) return false;
  if ((*result = BindClipper(d, &d->clipper, window_)) < 0) return false;
  // In mode 1 with the overlay on, CreateSurfaces reports the drawing surface's result, which can
  // hide a failed YUV surface. The check therefore tests the pointers themselves, and such a
  // device fails with *result non-negative.
  return DeviceOpen(d) && (!(drawMode_ == 1 && overlayOn_) || d->drawing != nullptr);
}

// Every DirectDraw object is created before any device is opened, and videoMemory_ is reset in
// between, so a capability found on one device carries to those opened after it.
plat::HRESULT VideoRender::Open(plat::HWND window, uint32_t width, uint32_t height) {
  ZORVAutoLock display(&displayLock_);
  ZORVAutoLock settings(&settingsLock_);
  ReleaseDevices();
  window_ = window;
  width_ = width;
  height_ = height;
  for (DisplayDevice* d = devices_; d != nullptr; d = d->next) CreateDirectDraw(d);
  videoMemory_ = 0;
  plat::HRESULT last = plat::DDERR_GENERIC, firstFailure = plat::DD_OK;
  int opened = 0;
  for (DisplayDevice* d = devices_; d != nullptr; d = d->next) {
    if (d->directDraw == nullptr) continue;
    plat::HRESULT hr = plat::DD_OK;
    if (OpenDevice(d, &hr)) {
      ++opened;
      last = hr;
      continue;
    }
    // Closed again, so that no present goes through what it made, and the next
    // picture opens it afresh.
    ReleaseDevice(d);
    // A failure that left a non-negative result is reported as DDERR_GENERIC.
    if (firstFailure == plat::DD_OK) firstFailure = hr < 0 ? hr : plat::DDERR_GENERIC;
  }
  // One opened device is enough: the result is that of the last device opened, whatever failed
  // elsewhere.
  if (opened > 0) return last;
  // Nothing can show: closed, so that the next picture tries again.
  window_ = nullptr;
  width_ = 0;
  height_ = 0;
  return firstFailure != plat::DD_OK ? firstFailure : plat::DDERR_GENERIC;
}

// An existing YUV surface is kept, and only the drawing surface is always remade.
plat::HRESULT VideoRender::CreateSurfaces(DisplayDevice* d) {
  plat::HRESULT hr = plat::DD_OK;
  if (d->video == nullptr) {
    // YV12, then YUY2; video memory first where the devices have it.
    const struct {
      uint32_t fourCc, bits, format;
      bool video;
    } attempts[] = {{plat::FOURCC_YV12, 12, 0, videoMemory_ != 0},
                    {plat::FOURCC_YV12, 12, 0, false},
                    {plat::FOURCC_YUY2, 16, 1, videoMemory_ != 0},
                    {plat::FOURCC_YUY2, 16, 1, false}};
    for (const auto& a : attempts) {
      plat::DDSURFACEDESC2 desc = OffscreenDesc(width_, height_, a.video);
      SetFourCc(&desc, a.fourCc, a.bits);
      // Set before each attempt, so it always names the format of the surface that was made.
      d->surfaceFormat = a.format;
      hr = d->directDraw->CreateSurface(&desc, &d->video, nullptr);
      if (hr >= 0) break;
      // The failed attempt's pointer is cleared, so the next attempt starts from null.
      ReleaseAndClear(d->video);
    }
  }
  ReleaseAndClear(d->drawing);
  // The drawing surface is in display format, tried in video memory when available, then in system
  // memory.
  if (drawMode_ == 1 && overlayOn_) {
    plat::DDSURFACEDESC2 desc = OffscreenDesc(width_, height_, videoMemory_ != 0);
    hr = d->directDraw->CreateSurface(&desc, &d->drawing, nullptr);
    if (hr < 0) {
      ReleaseAndClear(d->drawing);
      desc = OffscreenDesc(width_, height_, false);
      hr = d->directDraw->CreateSurface(&desc, &d->drawing, nullptr);
      if (hr < 0) ReleaseAndClear(d->drawing);
    }
  }
  // The last creation attempted decides: the YUV result in other modes, the drawing surface's in
  // mode 1 with the overlay on.
  return hr;
}

int32_t VideoRender::SetDrawMode(uint32_t mode) {
  ZORVAutoLock display(&displayLock_);
  ZORVAutoLock settings(&settingsLock_);
  // Only stored; surfaces follow the new mode when CreateSurfaces or Open next runs.
  drawMode_ = mode;
  return 0;
}

int32_t VideoRender::RegOnDrawCallBack(ZORV_OnDrawCallBack callback, uint32_t user1, uint32_t user2) {
  ZORVAutoLock display(&displayLock_);
  ZORVAutoLock settings(&settingsLock_);
  callback_ = callback;
  user1_ = user1;
  user2_ = user2;
  // Registering a null callback turns the overlay off, so draw mode 1 no longer needs a drawing
  // surface.
  overlayOn_ = callback != nullptr ? 1 : 0;
  return 0;
}
