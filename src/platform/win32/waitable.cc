#include "platform/win32/waitable.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win32/wait_core.h"

namespace plat {

std::mutex& WaitCore::Lock() {
  static std::mutex m;
  return m;
}

std::condition_variable& WaitCore::Changed() {
  static std::condition_variable cv;
  return cv;
}

Waitable::Waitable() = default;
Waitable::~Waitable() = default;

void Waitable::NotifyChanged() { WaitCore::Changed().notify_all(); }

WaitResult WaitForMultipleObjects(Waitable* const* objects, size_t count, bool waitAll,
                                  uint32_t timeoutMs) {
  if (objects == nullptr || count == 0) return {WaitStatus::kFailed, 0};
  for (size_t i = 0; i < count; ++i) {
    if (objects[i] == nullptr) return {WaitStatus::kFailed, 0};
  }
  const uint64_t self = CurrentThreadKey();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(WaitCore::Lock());
  for (;;) {
    if (waitAll) {
      bool all = true;
      for (size_t i = 0; i < count && all; ++i) all = WaitCore::Signaled(*objects[i], self);
      if (all) {
        for (size_t i = 0; i < count; ++i) WaitCore::Take(*objects[i], self);
        WaitCore::Changed().notify_all();
        return {WaitStatus::kSignaled, 0};
      }
    } else {
      for (size_t i = 0; i < count; ++i) {
        if (WaitCore::Signaled(*objects[i], self)) {
          WaitCore::Take(*objects[i], self);
          WaitCore::Changed().notify_all();
          return {WaitStatus::kSignaled, i};
        }
      }
    }
    if (timeoutMs == 0) return {WaitStatus::kTimeout, 0};
    if (timeoutMs == kInfinite) {
      WaitCore::Changed().wait(lock);
    } else if (WaitCore::Changed().wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look: the state may have changed together with the time-out.
      timeoutMs = 0;
    }
  }
}

WaitResult WaitForSingleObject(Waitable& object, uint32_t timeoutMs) {
  Waitable* one = &object;
  return WaitForMultipleObjects(&one, 1, false, timeoutMs);
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace plat
