// Internal: how the kernel layer's threads block. Every wait goes through the
// platform's waits on the platform clock, so that a virtual clock sees a
// waiting thread as blocked and moves time for it, and time-outs, delays and
// timers run on the same clock as the rest of the process.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace kernel::detail {

constexpr int64_t kNoDeadline = INT64_MAX;

// A condition variable over a std::mutex whose waits block in the platform's
// waits. It holds nothing but a list of the threads waiting on it, so an
// object that has one stays trivially destructible.
class WaitList {
 public:
  // Called with lock held; returns with it held, after a notification, a
  // spurious wake-up, or once deadline (on the platform clock, in ns) has
  // passed: false then.
  bool WaitUntil(std::unique_lock<std::mutex>& lock, int64_t deadline);
  void Wait(std::unique_lock<std::mutex>& lock) { WaitUntil(lock, kNoDeadline); }
  // With the lock held.
  void NotifyAll();

  struct Node;

 private:
  Node* first_ = nullptr;
};

// Starts one of the layer's own threads (DPC workers, the timer thread, an
// interrupt's delivery thread): a worker of every virtual clock, registered
// before this returns.
std::thread StartServiceThread(std::function<void()> body);

// Sleeps until deadline on the platform clock.
void SleepUntil(int64_t deadline);

// The deadline that lies ticks (100 ns units, >= 0) from now.
int64_t DeadlineAfterTicks(int64_t ticks);

}  // namespace kernel::detail
