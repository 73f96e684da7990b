/*
 * Picks the display back end from a fixed list: SDL2 first when it is built in, headless last.
 * With ZORV_DISPLAY unset or empty, each entry is tried in order with asked false. When it names
 * something, only the entry with exactly that name is tried, with asked true. An unknown or
 * failing name falls back to a headless back end opened as not asked.
 */
#include <cstdlib>
#include <cstring>

#include "platform/display/display_backend.h"

namespace plat {

namespace {

constexpr DisplayBackendEntry kDisplayBackends[] = {
#if ZORV_HAVE_SDL2
    {"sdl2", OpenSdlDisplay},  // real windows, when a display answers
#endif
    {"headless", OpenHeadlessDisplay},  // always opens
};

}  // namespace

std::unique_ptr<DisplayBackend> OpenDisplayBackend() {
  const char* asked = std::getenv("ZORV_DISPLAY");
  for (const DisplayBackendEntry& entry : kDisplayBackends) {
    const bool named = asked != nullptr && std::strcmp(asked, entry.name) == 0;
    if (asked != nullptr && *asked != '\0' && !named) continue;
    if (std::unique_ptr<DisplayBackend> backend = entry.open(named)) return backend;
  }
  return OpenHeadlessDisplay(false);
}

}  // namespace plat
