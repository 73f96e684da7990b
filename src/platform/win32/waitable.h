// Kernel objects that threads wait on (events, mutexes, threads, timers), and
// WaitForSingleObject / WaitForMultipleObjects over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/plat_export.h"

namespace plat {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitStatus { kSignaled, kTimeout, kFailed };

struct WaitResult {
  WaitStatus status;
  size_t index;  // of the object that ended the wait (kSignaled only)
};

// Base of every object a wait can name. Its state is guarded by the layer's
// wait lock; subclasses say when a waiter may take it and what taking does.
class PLAT_API Waitable {
 public:
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;
  virtual ~Waitable();

 protected:
  Waitable();
  friend struct WaitCore;
  // Called with the wait lock held.
  virtual bool IsSignaledFor(uint64_t threadKey) const = 0;
  virtual void Consume(uint64_t threadKey) = 0;
  // Wakes every waiter so that it looks at the object again. Call with the
  // wait lock held, after changing state.
  static void NotifyChanged();
};

// One object, or several: all of them (waitAll) or the first signalled.
PLAT_API WaitResult WaitForSingleObject(Waitable& object, uint32_t timeoutMs);
PLAT_API WaitResult WaitForMultipleObjects(Waitable* const* objects, size_t count, bool waitAll,
                                           uint32_t timeoutMs);
inline WaitResult WaitForMultipleObjects(std::initializer_list<Waitable*> objects, bool waitAll,
                                         uint32_t timeoutMs) {
  return WaitForMultipleObjects(objects.begin(), objects.size(), waitAll, timeoutMs);
}

PLAT_API void Sleep(uint32_t ms);

// A key for the calling thread, never 0.
PLAT_API uint64_t CurrentThreadKey();

}  // namespace plat
