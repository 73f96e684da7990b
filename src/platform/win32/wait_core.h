// Internal: the one lock and condition that guard every waitable object's state.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/win32/waitable.h"

namespace plat {

struct WaitCore {
  static std::mutex& Lock();
  static std::condition_variable& Changed();
  static bool Signaled(const Waitable& w, uint64_t self) { return w.IsSignaledFor(self); }
  static void Take(Waitable& w, uint64_t self) { w.Consume(self); }
};

}  // namespace plat
