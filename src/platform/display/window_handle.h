// HWND: the handle of a window of the display layer. Windows are made by
// CreateWindow (window.h); the sound layer and the player take the type from here.
#pragma once

namespace plat {

struct HWND__;
using HWND = HWND__*;

}  // namespace plat
