// The window a DirectSound object is bound to by SetCooperativeLevel. The
// display layer owns the type; this header is the one place the sound layer
// names it.
#pragma once

namespace plat {

struct HWND__;
using HWND = HWND__*;

}  // namespace plat
