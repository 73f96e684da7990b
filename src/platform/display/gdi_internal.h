// Internal: device context objects, for the surfaces that hand them out.
#pragma once

#include <cstdint>

#include "platform/display/display_world.h"
#include "platform/display/gdi.h"

namespace plat {

// Memory a surface DC draws on; `screen` is set for a primary surface (its
// monitor's rectangle), whose windows are refreshed when the DC is released.
struct SurfaceTarget {
  const void* owner;
  uint8_t* base;
  int32_t pitch;
  int32_t width;
  int32_t height;
  bool onScreen;
  RECT screen;
};

// Lock held.
HDC CreateSurfaceDc(World& w, const SurfaceTarget& target);
// False when dc is not a DC of that owner.
bool DestroySurfaceDc(World& w, HDC dc, const void* owner);

}  // namespace plat
