// DirectDraw-like devices: one per display device of the desktop (directdraw_
// enumerate.h). A device makes a primary surface (its monitor's screen; a device
// without a monitor has none), off-screen surfaces (YV12, YUY2 or the display's
// 32-bit format, in the device's video memory or in system memory) and clippers
// bound to windows. Surfaces are locked for their memory, blitted with
// stretching, YUV-to-RGB conversion and colour fill, and give device contexts.
// A display mode change loses every surface of a device until Restore.
//
// Objects are reference counted: each creation gives one reference, Release
// drops it. A surface holds a reference to its clipper and to its device.
#pragma once

#include <cstdint>

#include "platform/display/directdraw_enumerate.h"
#include "platform/display/gdi.h"
#include "platform/display/guid.h"
#include "platform/display/monitors.h"
#include "platform/display/window_handle.h"
#include "platform/plat_export.h"

namespace plat {

constexpr HRESULT MakeDdError(uint32_t code) { return static_cast<HRESULT>(0x88760000u | code); }
constexpr HRESULT DDERR_GENERIC = static_cast<HRESULT>(0x80004005);
constexpr HRESULT DDERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001);
constexpr HRESULT DDERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT DDERR_INVALIDOBJECT = MakeDdError(130);
constexpr HRESULT DDERR_INVALIDPIXELFORMAT = MakeDdError(145);
constexpr HRESULT DDERR_INVALIDRECT = MakeDdError(150);
constexpr HRESULT DDERR_NOSTRETCHHW = MakeDdError(310);
constexpr HRESULT DDERR_OUTOFVIDEOMEMORY = MakeDdError(380);
constexpr HRESULT DDERR_SURFACEBUSY = MakeDdError(430);
constexpr HRESULT DDERR_SURFACELOST = MakeDdError(450);
constexpr HRESULT DDERR_NOCOOPERATIVELEVELSET = MakeDdError(212);
constexpr HRESULT DDERR_INVALIDDIRECTDRAWGUID = MakeDdError(561);
constexpr HRESULT DDERR_NOPRIMARY = MakeDdError(570);  // a device without a monitor
constexpr HRESULT DDERR_CANTCREATEDC = MakeDdError(581);
constexpr HRESULT DDERR_NOTLOCKED = MakeDdError(584);
constexpr HRESULT DDERR_WRONGMODE = MakeDdError(587);  // the surface's monitor is gone
constexpr HRESULT DDERR_DCALREADYCREATED = MakeDdError(620);
constexpr HRESULT DDERR_NODC = MakeDdError(586);

constexpr uint32_t MakeFourCc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t FOURCC_YV12 = MakeFourCc('Y', 'V', '1', '2');
constexpr uint32_t FOURCC_YUY2 = MakeFourCc('Y', 'U', 'Y', '2');

// Pixel format flags.
constexpr uint32_t DDPF_FOURCC = 0x4;
constexpr uint32_t DDPF_RGB = 0x40;

struct DDPIXELFORMAT {
  uint32_t dwSize;
  uint32_t dwFlags;
  uint32_t dwFourCC;
  uint32_t dwRGBBitCount;  // also the bits per pixel of a YUV format
  uint32_t dwRBitMask;
  uint32_t dwGBitMask;
  uint32_t dwBBitMask;
  uint32_t dwRGBAlphaBitMask;
};

// Surface capabilities.
constexpr uint32_t DDSCAPS_OFFSCREENPLAIN = 0x40;
constexpr uint32_t DDSCAPS_PRIMARYSURFACE = 0x200;
constexpr uint32_t DDSCAPS_SYSTEMMEMORY = 0x800;
constexpr uint32_t DDSCAPS_VIDEOMEMORY = 0x4000;

struct DDSCAPS2 {
  uint32_t dwCaps;
  uint32_t dwCaps2;
  uint32_t dwCaps3;
  uint32_t dwCaps4;
};

// Which fields of a surface description are valid.
constexpr uint32_t DDSD_CAPS = 0x1;
constexpr uint32_t DDSD_HEIGHT = 0x2;
constexpr uint32_t DDSD_WIDTH = 0x4;
constexpr uint32_t DDSD_PITCH = 0x8;
constexpr uint32_t DDSD_LPSURFACE = 0x800;
constexpr uint32_t DDSD_PIXELFORMAT = 0x1000;

struct DDSURFACEDESC2 {
  uint32_t dwSize;
  uint32_t dwFlags;
  uint32_t dwHeight;
  uint32_t dwWidth;
  int32_t lPitch;  // bytes from one row to the next (of the Y plane for YV12)
  void* lpSurface;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS2 ddsCaps;
};

// Device capabilities.
constexpr uint32_t DDCAPS_BLT = 0x40;
constexpr uint32_t DDCAPS_BLTFOURCC = 0x100;
constexpr uint32_t DDCAPS_BLTSTRETCH = 0x200;
constexpr uint32_t DDCAPS_BLTCOLORFILL = 0x04000000;
constexpr uint32_t DDFXCAPS_BLTSTRETCHX = 0x00200000;
constexpr uint32_t DDFXCAPS_BLTSTRETCHY = 0x02000000;

struct DDCAPS {
  uint32_t dwSize;
  uint32_t dwCaps;
  uint32_t dwFXCaps;
  DDSCAPS2 ddsCaps;  // the kinds of surface the device makes
  uint32_t dwVidMemTotal;
  uint32_t dwVidMemFree;
};

struct DDBLTFX {
  uint32_t dwSize;
  uint32_t dwFillColor;  // raw: a 32-bit pixel, or one YUY2 pixel pair (Y0 U Y1 V from the low byte)
};

constexpr uint32_t DDSCL_NORMAL = 0x8;
constexpr uint32_t DDLOCK_WAIT = 0x1;
constexpr uint32_t DDLOCK_READONLY = 0x10;
constexpr uint32_t DDLOCK_WRITEONLY = 0x20;
constexpr uint32_t DDBLT_COLORFILL = 0x400;
constexpr uint32_t DDBLT_WAIT = 0x01000000;

// The interface that DirectDrawCreateEx makes.
extern PLAT_API const GUID IID_IDirectDraw7;

class IDirectDrawClipper {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  // Binds the clipper to a window (null unbinds): blits clip to the window's
  // client area on the blit's monitor, and to nothing while it is hidden.
  virtual HRESULT SetHWnd(uint32_t flags, HWND window) = 0;
  virtual HRESULT GetHWnd(HWND* window) = 0;

 protected:
  virtual ~IDirectDrawClipper() = default;
};

class IDirectDrawSurface7 {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  // The memory of the whole surface (rect null) or of a rectangle. The base is
  // 64-byte aligned and the pitch a multiple of 32; a YV12 surface holds its Y
  // rows, then its V rows, then its U rows, the chroma at half the pitch.
  virtual HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc, uint32_t flags, void* event) = 0;
  virtual HRESULT Unlock(RECT* rect) = 0;
  virtual HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc) = 0;
  virtual HRESULT SetClipper(IDirectDrawClipper* clipper) = 0;
  // Stretches the source rectangle (null: the whole source) onto the
  // destination rectangle (null: the whole surface), nearest pixel and chroma,
  // converting YUV to the display format; or fills the destination with
  // DDBLT_COLORFILL. A clipper scales by the rectangle as given and then clips.
  virtual HRESULT Blt(RECT* destRect, IDirectDrawSurface7* source, RECT* sourceRect, uint32_t flags,
                      DDBLTFX* fx) = 0;
  // Display-format surfaces only; the surface counts as locked until ReleaseDC.
  virtual HRESULT GetDC(HDC* dc) = 0;
  virtual HRESULT ReleaseDC(HDC dc) = 0;
  virtual HRESULT IsLost() = 0;
  virtual HRESULT Restore() = 0;

 protected:
  virtual ~IDirectDrawSurface7() = default;
};

class IDirectDraw7 {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual HRESULT SetCooperativeLevel(HWND window, uint32_t flags) = 0;
  // The hardware capabilities, then those of the emulation layer (either may be null).
  virtual HRESULT GetCaps(DDCAPS* driverCaps, DDCAPS* emulationCaps) = 0;
  virtual HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** surface, void* outer) = 0;
  virtual HRESULT CreateClipper(uint32_t flags, IDirectDrawClipper** clipper, void* outer) = 0;
  virtual HRESULT RestoreDisplayMode() = 0;

 protected:
  virtual ~IDirectDraw7() = default;
};

// guid null: the default device, which drives the primary monitor. A GUID that
// is no device of the desktop gives DDERR_INVALIDDIRECTDRAWGUID.
PLAT_API HRESULT DirectDrawCreateEx(const GUID* guid, void** object, const GUID& interfaceId, void* outer);

}  // namespace plat
