// Polls a condition from a test thread until it holds or ms have passed on the
// real clock; for tests of threads that do not run on a virtual clock.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zorv::testing {

inline bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

}  // namespace zorv::testing
