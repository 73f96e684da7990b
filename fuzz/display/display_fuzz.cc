// Random sizes, formats, rectangles, clippers and windows through Blt, Lock and
// device contexts of the display layer: nothing may read or write outside a
// surface, a framebuffer or a row.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/display/ddraw.h"
#include "platform/display/display_controls.h"
#include "platform/display/gdi.h"
#include "platform/display/monitors.h"
#include "platform/display/window.h"

namespace {

using namespace plat;

int32_t Coordinate(FuzzedDataProvider& in) {
  // Mostly near the surfaces, sometimes anywhere.
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-40, 700) : in.ConsumeIntegral<int32_t>();
}

RECT Rect(FuzzedDataProvider& in) { return {Coordinate(in), Coordinate(in), Coordinate(in), Coordinate(in)}; }

// Owns everything one input creates. The destructor releases surfaces, then clippers, then the
// DirectDraw objects, then destroys the windows. It skips a null device slot, which is left when
// creation fails partway.
struct World {
  IDirectDraw7* dd[2] = {};
  std::vector<IDirectDrawSurface7*> surfaces;
  std::vector<IDirectDrawClipper*> clippers;
  std::vector<HWND> windows;
  ~World() {
    for (auto* s : surfaces) s->Release();
    for (auto* c : clippers) c->Release();
    for (auto* d : dd) {
      if (d) d->Release();
    }
    for (HWND w : windows) DestroyWindow(w);
  }
};

// Takes either device. One choice in six asks for a primary surface with no size. Otherwise it
// makes an offscreen surface 0 to 300 pixels on each side, zero included, with no memory flag,
// video memory or system memory. It then keeps the default format or sets YV12, YUY2 or RGB at 16
// or 32 bits. A refused creation adds nothing.
void MakeSurface(FuzzedDataProvider& in, World& w) {
  IDirectDraw7* dd = w.dd[in.ConsumeIntegralInRange(0, 1)];
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS;
  if (in.ConsumeIntegralInRange(0, 5) == 0) {
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  } else {
    desc.dwFlags |= DDSD_WIDTH | DDSD_HEIGHT;
    desc.dwWidth = in.ConsumeIntegralInRange<uint32_t>(0, 300);
    desc.dwHeight = in.ConsumeIntegralInRange<uint32_t>(0, 300);
    const uint32_t memory[] = {0, DDSCAPS_VIDEOMEMORY, DDSCAPS_SYSTEMMEMORY};
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | memory[in.ConsumeIntegralInRange(0, 2)];
    const uint32_t kind = in.ConsumeIntegralInRange(0, 3);
    if (kind > 0) {
      desc.dwFlags |= DDSD_PIXELFORMAT;
      desc.ddpfPixelFormat.dwFlags = kind == 3 ? DDPF_RGB : DDPF_FOURCC;
      desc.ddpfPixelFormat.dwFourCC = kind == 1 ? FOURCC_YV12 : FOURCC_YUY2;
      desc.ddpfPixelFormat.dwRGBBitCount = in.ConsumeBool() ? 32 : 16;
    }
  }
  IDirectDrawSurface7* s = nullptr;
  if (dd->CreateSurface(&desc, &s, nullptr) == DD_OK) w.surfaces.push_back(s);
}

// Returns null only when no surface exists, and every caller then skips its operation.
IDirectDrawSurface7* AnySurface(FuzzedDataProvider& in, World& w) {
  if (w.surfaces.empty()) return nullptr;
  return w.surfaces[in.ConsumeIntegralInRange<size_t>(0, w.surfaces.size() - 1)];
}

// Writes every byte the lock hands out: the whole surface, by its format.
void TouchLocked(IDirectDrawSurface7* s, uint8_t value) {
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  if (s->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr) != DD_OK) return;
  // Bytes per row are 4 per pixel by default, 2 for YUY2 and 1 for the YV12 luma plane. For
  // example, a 300-wide YUY2 surface gets 600 bytes per row, each row starting at its own pitch.
  size_t rowBytes = desc.dwWidth * 4, rows = desc.dwHeight;
  if (desc.ddpfPixelFormat.dwFourCC == FOURCC_YUY2) rowBytes = desc.dwWidth * 2;
  if (desc.ddpfPixelFormat.dwFourCC == FOURCC_YV12) rowBytes = desc.dwWidth;
  auto* m = static_cast<uint8_t*>(desc.lpSurface);
  for (size_t r = 0; r < rows; ++r) std::memset(m + r * desc.lPitch, value, rowBytes);
  // YV12 chroma follows the luma at pitch times height. At half pitch and half width, `rows`
  // chroma rows cover both planes: for 300 rows of pitch P, that is 300 rows of P/2 bytes.
  if (desc.ddpfPixelFormat.dwFourCC == FOURCC_YV12) {
    uint8_t* chroma = m + size_t(desc.lPitch) * rows;
    for (size_t r = 0; r < rows; ++r) std::memset(chroma + r * (desc.lPitch / 2), value, desc.dwWidth / 2);
  }
  s->Unlock(nullptr);
}

// Pen widths run from -2 to 70, so zero and negative widths occur. Text is passed either as
// null-terminated (-1) or with its explicit length, and the format flags are masked to 0x5FF.
void Draw(FuzzedDataProvider& in, HDC dc) {
  HPEN pen = CreatePen(PS_SOLID, in.ConsumeIntegralInRange(-2, 70), in.ConsumeIntegral<uint32_t>());
  HGDIOBJ old = SelectObject(dc, pen);
  for (int i = in.ConsumeIntegralInRange(0, 6); i > 0; --i) {
    if (in.ConsumeBool()) MoveToEx(dc, Coordinate(in), Coordinate(in), nullptr);
    LineTo(dc, Coordinate(in), Coordinate(in));
  }
  // Values 0 and 3 are neither of the two defined background modes.
  SetBkMode(dc, in.ConsumeIntegralInRange(0, 3));
  SetTextColor(dc, in.ConsumeIntegral<uint32_t>());
  const std::string text = in.ConsumeRandomLengthString(40);
  RECT r = Rect(in);
  DrawTextA(dc, text.c_str(), in.ConsumeBool() ? -1 : static_cast<int>(text.size()), &r,
            in.ConsumeIntegral<uint32_t>() & 0x5FF);
  GetPixel(dc, Coordinate(in), Coordinate(in));
  // The old object is put back before DeleteObject, so the pen is not deleted while it is still
  // selected into the context.
  SelectObject(dc, old);
  DeleteObject(pen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs once per process. It sets up a headless display with two 320x240 monitors side by side, a
  // 640x240 desktop that the narrow coordinate range spans with 40 pixels to spare on the left and
  // 60 on the right.
  static bool once = [] {
    setenv("ZORV_DISPLAY", "headless", 1);
    DesktopConfig desktop = SideBySideDesktop(2);
    desktop.monitors[0].rect = {0, 0, 320, 240};
    desktop.monitors[1].rect = {320, 0, 640, 240};
    ConfigureDesktop(desktop);
    return true;
  }();
  (void)once;
  FuzzedDataProvider in(data, size);
  World w;
  DeviceControls controls;
  // Each input sets new limits for the first monitor's device before either DirectDraw object is
  // made.
  controls.videoMemoryBytes = in.ConsumeIntegralInRange<uint64_t>(0, 1 << 20);
  controls.formats = in.ConsumeIntegralInRange<uint32_t>(0, 7);
  SetDeviceControls(SideBySideDesktop(2).monitors[0].deviceGuid, controls);
  for (int i = 0; i < 2; ++i) {
    void* object = nullptr;
    const GUID guid = SideBySideDesktop(2).monitors[i].deviceGuid;
    // If either device cannot be created, the input ends there. The World destructor still
    // releases the first device if it was made.
    if (DirectDrawCreateEx(&guid, &object, IID_IDirectDraw7, nullptr) != DD_OK) return 0;
    w.dd[i] = static_cast<IDirectDraw7*>(object);
    w.dd[i]->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
  }
  while (in.remaining_bytes() > 0) {
    // Each step consumes a byte while any remain, so the loop always ends once the input runs out.
    switch (in.ConsumeIntegralInRange(0, 11)) {
      case 0:
        MakeSurface(in, w);
        break;
      case 1: {
        const uint32_t style = (in.ConsumeBool() ? WS_POPUP : WS_OVERLAPPEDWINDOW) | (in.ConsumeBool() ? WS_VISIBLE : 0);
        // Widths and heights run from -1 to 400.
        w.windows.push_back(CreateWindowA("f", style, Coordinate(in), Coordinate(in), in.ConsumeIntegralInRange(-1, 400),
                                          in.ConsumeIntegralInRange(-1, 400)));
        break;
      }
      case 2:
        if (!w.windows.empty()) {
          HWND win = w.windows[in.ConsumeIntegralInRange<size_t>(0, w.windows.size() - 1)];
          if (in.ConsumeBool()) MoveWindow(win, Coordinate(in), Coordinate(in), Coordinate(in), Coordinate(in), true);
          else ShowWindow(win, in.ConsumeBool() ? SW_SHOW : SW_HIDE);
        }
        break;
      case 3: {
        IDirectDrawClipper* c = nullptr;
        // Clippers always come from the first device, but case 4 can attach one to a surface of
        // either device.
        if (w.dd[0]->CreateClipper(0, &c, nullptr) != DD_OK) break;
        w.clippers.push_back(c);
        // The clipper gets a null window when no window exists yet.
        c->SetHWnd(0, w.windows.empty() ? nullptr : w.windows[in.ConsumeIntegralInRange<size_t>(0, w.windows.size() - 1)]);
        break;
      }
      case 4:
        if (IDirectDrawSurface7* s = AnySurface(in, w)) {
          s->SetClipper(w.clippers.empty() || in.ConsumeBool()
                            ? nullptr
                            : w.clippers[in.ConsumeIntegralInRange<size_t>(0, w.clippers.size() - 1)]);
        }
        break;
      case 5: {
        IDirectDrawSurface7* dst = AnySurface(in, w);
        // The source can be the same surface as the destination, and is non-null whenever the
        // destination is.
        IDirectDrawSurface7* src = AnySurface(in, w);
        if (dst == nullptr) break;
        RECT d = Rect(in), s = Rect(in);
        dst->Blt(in.ConsumeBool() ? &d : nullptr, src, in.ConsumeBool() ? &s : nullptr, DDBLT_WAIT, nullptr);
        break;
      }
      case 6:
        if (IDirectDrawSurface7* dst = AnySurface(in, w)) {
          RECT d = Rect(in);
          DDBLTFX fx{sizeof(DDBLTFX), in.ConsumeIntegral<uint32_t>()};
          dst->Blt(in.ConsumeBool() ? &d : nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
        }
        break;
      case 7:
        if (IDirectDrawSurface7* s = AnySurface(in, w)) TouchLocked(s, in.ConsumeIntegral<uint8_t>());
        break;
      case 8:
        if (IDirectDrawSurface7* s = AnySurface(in, w)) {
          HDC dc = nullptr;
          if (s->GetDC(&dc) == DD_OK) {
            Draw(in, dc);
            s->ReleaseDC(dc);
          }
        }
        break;
      case 9:
        if (!w.windows.empty()) {
          HWND win = w.windows[in.ConsumeIntegralInRange<size_t>(0, w.windows.size() - 1)];
          // A DC from GetDC covers the client area, while one from GetWindowDC covers the whole
          // window with its frame.
          HDC dc = in.ConsumeBool() ? GetDC(win) : GetWindowDC(win);
          if (dc != nullptr) {
            Draw(in, dc);
            ReleaseDC(win, dc);
          }
        }
        break;
      case 10:
        ChangeDisplayMode(nullptr);
        break;
      case 11:
        if (IDirectDrawSurface7* s = AnySurface(in, w)) {
          RECT r = Rect(in);
          DDSURFACEDESC2 desc{};
          desc.dwSize = sizeof desc;
          // The rectangle may be inverted or off the surface. Restore runs whether or not the lock
          // succeeded.
          if (s->Lock(in.ConsumeBool() ? &r : nullptr, &desc, DDLOCK_WAIT, nullptr) == DD_OK) s->Unlock(nullptr);
          s->Restore();
        }
        break;
    }
  }
  // Runs only for inputs that got past device creation.
  ResetDisplayControls();
  return 0;
}
