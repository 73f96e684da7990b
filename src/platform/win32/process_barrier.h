// The system's process-wide barrier: every running thread of the process
// passes a full fence. One side of a handshake can then mark itself with plain
// stores while the rare other side pays for the ordering.
#pragma once

namespace plat {

// ThreadSanitizer cannot see the barrier: under it, code that would rely on
// the barrier orders its marks itself.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// Registers the barrier for the process at the first call; false where the
// system has none.
bool ProcessBarrierAvailable();
// Every running thread of the process past a full fence; only once
// ProcessBarrierAvailable() said true.
void ProcessBarrier();

}  // namespace plat
