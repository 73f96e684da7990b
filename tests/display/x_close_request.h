// What a window manager sends for a window's close button, apart from the
// tests' own headers (Xlib's macros clash with GoogleTest's names).
#pragma once

#include <string>

namespace zorv::test {

// Sends WM_DELETE_WINDOW to the X window of that title on the display; false
// when there is no such window.
bool AskXWindowToClose(const std::string& display, const char* title);

}  // namespace zorv::test
