/*
 * Finds an X window by its title with a depth-first walk of the window tree, starting at the root,
 * and sends it the WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, which is the message a
 * window manager sends for a close button. The helper opens its own connection to the named
 * display and closes it before returning.
 */
#include "display/x_close_request.h"

#include <X11/Xlib.h>

#include <cstring>

namespace zorv::test {
namespace {

// The X window named `title` among the children of `under` (and theirs).
Window FindXWindow(Display* x, Window under, const char* title) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // If the tree cannot be queried, the walk returns 0, which callers read as not found.
  if (!XQueryTree(x, under, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(x, children[i], &name) && name != nullptr) {
      if (std::strcmp(name, title) == 0) found = children[i];
      XFree(name);
    }
    // The walk enters a child's subtree only when the child's own name did not match, and the loop
    // stops at the first match.
    if (found == 0) found = FindXWindow(x, children[i], title);
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

bool AskXWindowToClose(const std::string& display, const char* title) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  const Window target = FindXWindow(x, DefaultRootWindow(x), title);
  if (target != 0) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, target, False, NoEventMask, &e);
    // The sync makes sure the event has gone out before XCloseDisplay drops the connection.
    XSync(x, False);
  }
  XCloseDisplay(x);
  return target != 0;
}

}  // namespace zorv::test
