// Blt: stretch (nearest pixel and chroma), YUV to the display format, colour fill.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/display/ddraw_objects.h"
#include "platform/display/yuv_kernels.h"

namespace plat {

namespace {

// Upper bound on entries kept in the world's present log. Once it is reached, LogPresent drops the
// oldest entry before appending, so the log holds only the most recent presents.
constexpr size_t kMaxPresentLog = 65536;
// These are the only flags Blt accepts. BlitLocked rejects a call with any other bit set,
// returning DDERR_INVALIDPARAMS before it looks at either surface.
constexpr uint32_t kKnownBltFlags = DDBLT_COLORFILL | DDBLT_WAIT | 0x200 /* DDBLT_ASYNC */;

RECT WholeOf(const SurfaceObject& s) {
  return {0, 0, static_cast<int32_t>(s.layout.width), static_cast<int32_t>(s.layout.height)};
}

bool Inside(const RECT& r, const RECT& whole) {
  return r.left >= whole.left && r.top >= whole.top && r.right <= whole.right && r.bottom <= whole.bottom;
}

// Labels a logged present by what was drawn: a colour fill when there is no source, the FOURCC of
// a YUV source, and RGB for every RGB source format.
uint32_t PresentFormatOf(const SurfaceObject* source) {
  if (source == nullptr) return kPresentFill;
  switch (source->layout.format) {
    case SurfaceFormat::kYv12:
      return FOURCC_YV12;
    case SurfaceFormat::kYuy2:
      return FOURCC_YUY2;
    default:
      return kPresentRgb;
  }
}

// Adds one record for each Blt onto a primary surface, even when the blit ends up fully clipped.
// The window comes from the destination's clipper when it has one and is null otherwise.
void LogPresent(World& w, const SurfaceObject& dest, const SurfaceObject* source, const RECT& src, const RECT& dst,
                const RECT& clipped) {
  if (w.presents.size() >= kMaxPresentLog) w.presents.pop_front();
  w.presents.push_back({clock::Now(), dest.device.guid, dest.clipper ? dest.clipper->window : nullptr,
                        PresentFormatOf(source), src, dst, clipped});
}

// What a blit onto the surface may touch: its clipper's window's client area
// (nothing while hidden), or the whole surface.
RECT ClipRegion(World& w, const SurfaceObject& dest) {
  const RECT whole = WholeOf(dest);
  if (dest.clipper == nullptr || dest.clipper->window == nullptr) return whole;
  const WindowState* window = FindWindowState(w, dest.clipper->window);
  // A clipper window that is unknown or hidden gives an empty region, so BlitLocked returns DD_OK
  // without writing anything.
  if (window == nullptr || !window->visible) return {0, 0, 0, 0};
  const RECT area = dest.ScreenArea(w);
  RECT region;
  // The client rectangle is in screen coordinates. Shifting it by the surface's screen origin puts
  // it in surface coordinates, and intersecting with the whole surface keeps writes inside the
  // buffer. For example, a monitor at (1920, 0) and a client area of (2000, 100, 2400, 400) give
  // (80, 100, 480, 400).
  IntersectRect(OffsetRect(ClientRectOnScreen(*window), -area.left, -area.top), whole, &region);
  return region;
}

// The value is a pixel of the surface's format, in its low bytes.
void FillRgb(const SurfaceObject& s, const RECT& r, uint32_t value) {
  // 32-bit surfaces fill each row with std::fill. Other RGB formats write the value's low
  // BytesPerPixel bytes into each pixel, least significant byte first.
  if (s.layout.format == SurfaceFormat::kRgb32) {
    for (int32_t y = r.top; y < r.bottom; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(s.memory + int64_t{y} * s.layout.pitch);
      std::fill(row + r.left, row + r.right, value);
    }
    return;
  }
  const int32_t n = BytesPerPixel(s.layout.format);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uint8_t* row = s.memory + int64_t{y} * s.layout.pitch;
    for (int32_t x = r.left; x < r.right; ++x) {
      for (int32_t b = 0; b < n; ++b) row[int64_t{x} * n + b] = static_cast<uint8_t>(value >> (8 * b));
    }
  }
}

// The value is one YUY2 pixel pair: Y0 U Y1 V from its low byte up.
void FillYuv(const SurfaceObject& s, const RECT& r, uint32_t value) {
  const uint8_t y0 = value & 0xFF, u = value >> 8 & 0xFF, y1 = value >> 16 & 0xFF, v = value >> 24;
  const int64_t pitch = s.layout.pitch;
  if (s.layout.format == SurfaceFormat::kYuy2) {
    for (int32_t y = r.top; y < r.bottom; ++y) {
      uint8_t* row = s.memory + y * pitch;
      for (int32_t x = r.left; x < r.right; ++x) {
        // Even columns take Y0 and U, and odd columns take Y1 and V. A rectangle that starts on an
        // odd column therefore begins with the second half of a pair.
        row[2 * x] = (x & 1) ? y1 : y0;
        row[2 * x + 1] = (x & 1) ? v : u;
      }
    }
    return;
  }
  // YV12 path: the Y plane alternates Y0 and Y1 by column parity. The two chroma planes follow it,
  // V first and then U, each with half the pitch and half the rows.
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uint8_t* row = s.memory + y * pitch;
    for (int32_t x = r.left; x < r.right; ++x) row[x] = (x & 1) ? y1 : y0;
  }
  uint8_t* vPlane = s.memory + pitch * s.layout.height;
  uint8_t* uPlane = vPlane + (pitch / 2) * (s.layout.height / 2);
  // Chroma rows and columns are rounded outward, so every chroma sample the rectangle touches is
  // filled. For example, columns 1 to 4 fill chroma columns 0 and 1.
  for (int32_t cy = r.top / 2; cy < (r.bottom + 1) / 2; ++cy) {
    std::memset(vPlane + cy * (pitch / 2) + r.left / 2, v, static_cast<size_t>((r.right + 1) / 2 - r.left / 2));
    std::memset(uPlane + cy * (pitch / 2) + r.left / 2, u, static_cast<size_t>((r.right + 1) / 2 - r.left / 2));
  }
}

// Source row sy, pixels [x0, x1) with x0 even, as 0x00RRGGBB into out[0 .. x1 - x0).
const uint32_t* SourceRow(const SurfaceObject& s, int32_t sy, int32_t x0, int32_t x1, uint32_t* out) {
  const int64_t pitch = s.layout.pitch;
  const uint8_t* row = s.memory + sy * pitch;
  switch (s.layout.format) {
    case SurfaceFormat::kRgb32:
      // RGB32 needs no conversion. The source memory itself is returned and `out` is left
      // untouched.
      return reinterpret_cast<const uint32_t*>(row) + x0;
    case SurfaceFormat::kRgb24:
      for (int32_t x = x0; x < x1; ++x) {
        const uint8_t* p = row + 3 * int64_t{x};
        out[x - x0] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
      }
      return out;
    case SurfaceFormat::kRgb16:
      for (int32_t x = x0; x < x1; ++x) {
        const uint32_t v = uint32_t{row[2 * int64_t{x}]} | uint32_t{row[2 * int64_t{x} + 1]} << 8;
        const uint32_t r5 = v >> 11, g6 = v >> 5 & 0x3F, b5 = v & 0x1F;
        // Each 5- or 6-bit field is widened by repeating its top bits, so full intensity maps to
        // 255. For example, red 31 becomes 248 | 7.
        out[x - x0] = (r5 << 3 | r5 >> 2) << 16 | (g6 << 2 | g6 >> 4) << 8 | (b5 << 3 | b5 >> 2);
      }
      return out;
    case SurfaceFormat::kYuy2:
      yuv::Yuy2RowXrgb(out, row + 2 * int64_t{x0}, 0, static_cast<size_t>(x1 - x0));
      return out;
    case SurfaceFormat::kYv12: {
      const uint8_t* vPlane = s.memory + pitch * s.layout.height;
      const uint8_t* uPlane = vPlane + (pitch / 2) * (s.layout.height / 2);
      // One YV12 chroma sample covers two rows and two columns. Because x0 is even, the first
      // chroma sample lines up with the first pixel.
      const int64_t chroma = (sy / 2) * (pitch / 2) + x0 / 2;
      yuv::RowXrgb(out, row + x0, uPlane + chroma, vPlane + chroma, static_cast<size_t>(x1 - x0));
      return out;
    }
  }
  return out;
}

// The source pixel that dest pixel d of a span of `destSize` shows: nearest, by pixel centres.
int32_t MapNearest(int64_t d, int64_t destSize, int64_t srcStart, int64_t srcSize) {
  // Worked examples: stretching 2 source pixels to 4 gives offsets 0, 0, 1, 1 (2, 6, 10 and 14
  // divided by 8). Shrinking 4 to 2 gives offsets 1 and 3.
  return static_cast<int32_t>(srcStart + ((2 * d + 1) * srcSize) / (2 * destSize));
}

void Stretch(const SurfaceObject& dest, const RECT& dst, const RECT& clip, const SurfaceObject& source,
             const RECT& src) {
  const int64_t dstW = int64_t{dst.right} - dst.left, dstH = int64_t{dst.bottom} - dst.top;
  const int64_t srcW = int64_t{src.right} - src.left, srcH = int64_t{src.bottom} - src.top;
  // The converted span starts on an even source column, so YUY2 pairs and YV12 chroma samples
  // start whole. `columns` holds each clipped destination column's offset into that span.
  const int32_t spanLeft = src.left & ~1;
  std::vector<int32_t> columns(static_cast<size_t>(clip.right - clip.left));
  for (int32_t x = clip.left; x < clip.right; ++x) {
    columns[static_cast<size_t>(x - clip.left)] = MapNearest(int64_t{x} - dst.left, dstW, src.left, srcW) - spanLeft;
  }
  // Column offsets never decrease as x grows, so the last one is the rightmost source pixel used.
  // Two more columns keep its pair complete, capped at the source width.
  const int32_t spanRight = std::min<int32_t>(static_cast<int32_t>(source.layout.width),
                                              columns.back() + spanLeft + 2);
  std::vector<uint32_t> converted(static_cast<size_t>(spanRight - spanLeft));
  // With equal widths, neighbouring destination columns map to neighbouring source columns. One
  // memcpy per row then replaces the per-pixel lookup.
  const bool oneToOne = srcW == dstW;
  int32_t lastRow = -1;
  const uint32_t* row = nullptr;
  for (int32_t y = clip.top; y < clip.bottom; ++y) {
    const int32_t sy = MapNearest(int64_t{y} - dst.top, dstH, src.top, srcH);
    // Consecutive destination rows that map to the same source row reuse the converted row instead
    // of converting it again.
    if (sy != lastRow) {
      row = SourceRow(source, sy, spanLeft, spanRight, converted.data());
      lastRow = sy;
    }
    // The destination is written as 32-bit pixels because BlitLocked only calls Stretch for RGB32
    // destinations.
    uint32_t* out = reinterpret_cast<uint32_t*>(dest.memory + int64_t{y} * dest.layout.pitch) + clip.left;
    if (oneToOne) {
      std::memcpy(out, row + columns.front(), columns.size() * sizeof(uint32_t));
    } else {
      for (size_t i = 0; i < columns.size(); ++i) out[i] = row[columns[i]];
    }
  }
}

}  // namespace

HRESULT BlitLocked(World& w, SurfaceObject& dest, RECT* destRect, SurfaceObject* source, RECT* sourceRect,
                   uint32_t flags, const DDBLTFX* fx) {
  if (flags & ~kKnownBltFlags) return DDERR_INVALIDPARAMS;
  const bool fill = flags & DDBLT_COLORFILL;
  // A fill needs a DDBLTFX whose dwSize matches. Any other blit needs a source surface, and a fill
  // ignores its source.
  if (fill ? (fx == nullptr || fx->dwSize != sizeof(DDBLTFX)) : source == nullptr) return DDERR_INVALIDPARAMS;
  if (const HRESULT hr = dest.device.Fail(DisplayCall::kBlt); hr != DD_OK) return hr;
  if (dest.Lost(w)) return DDERR_SURFACELOST;
  if (dest.locked || dest.dcOut) return DDERR_SURFACEBUSY;
  if (!fill) {
    if (&source->device != &dest.device) return DDERR_INVALIDPARAMS;
    // Only RGB32 destinations are supported, and the source and destination must be different
    // surfaces.
    if (source == &dest || dest.layout.format != SurfaceFormat::kRgb32) return DDERR_UNSUPPORTED;
    if (source->Lost(w)) return DDERR_SURFACELOST;
    if (source->locked || source->dcOut) return DDERR_SURFACEBUSY;
  }

  const RECT whole = WholeOf(dest);
  const RECT dst = destRect ? *destRect : whole;
  if (RectEmpty(dst)) return DDERR_INVALIDRECT;
  // With a clipper, the destination rectangle may extend past the surface, because it is cut down
  // to the clip region below. Without a clipper, it must lie entirely inside the surface.
  const bool clipped = dest.clipper != nullptr;
  if (!clipped && !Inside(dst, whole)) return DDERR_INVALIDRECT;
  RECT src{0, 0, 0, 0};
  if (!fill) {
    src = sourceRect ? *sourceRect : WholeOf(*source);
    if (RectEmpty(src) || !Inside(src, WholeOf(*source))) return DDERR_INVALIDRECT;
  }
  RECT clip;
  IntersectRect(dst, clipped ? ClipRegion(w, dest) : whole, &clip);
  // This runs before the emptiness check, so a fully clipped present is still logged, along with
  // both the requested and the clipped rectangles.
  if (dest.primary) LogPresent(w, dest, fill ? nullptr : source, src, dst, clip);
  if (RectEmpty(clip)) return DD_OK;

  if (fill) {
    // The fill colour is read in the destination's own format: a packed pixel for RGB, or a Y0 U
    // Y1 V quadruple for YUY2 and YV12.
    if (IsRgb(dest.layout.format)) FillRgb(dest, clip, fx->dwFillColor);
    else FillYuv(dest, clip, fx->dwFillColor);
  } else {
    Stretch(dest, dst, clip, *source, src);
  }
  // Only the area actually written is refreshed, after being moved into screen coordinates.
  if (dest.primary) {
    const RECT area = dest.ScreenArea(w);
    RefreshWindows(w, OffsetRect(clip, area.left, area.top));
  }
  return DD_OK;
}

}  // namespace plat
