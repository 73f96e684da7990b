// Internal: an object of the calling thread's own, made on its first use and
// destroyed when the thread ends, as a thread_local would be, but found on
// later uses through an initial-exec pointer: one load at a fixed offset from
// the thread pointer, instead of the look-up call and first-use guard that a
// thread_local with a constructor costs in a shared library.
#pragma once

namespace plat::detail {

template <typename T>
T& ThisThreads() {
  [[gnu::tls_model("initial-exec")]] constinit thread_local T* made = nullptr;
  if (made != nullptr) [[likely]] return *made;
  thread_local T object;
  made = &object;
  return object;
}

}  // namespace plat::detail
