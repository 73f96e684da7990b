#include "platform/kernel/kernel_wait.h"

#include <atomic>
#include <memory>

#include "platform/clock/clock.h"
#include "platform/clock/virtual_clock.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/thread_object.h"
#include "platform/win32/waitable_timer.h"

namespace kernel::detail {

namespace {

// What one thread blocks on: its wake-up event and a timer for deadlines.
struct ThreadWaitObjects {
  plat::Event wake{false, false};
  plat::WaitableTimer timer;
};

ThreadWaitObjects& Mine() { return plat::detail::ThisThreads<ThreadWaitObjects>(); }

// Arms the thread's timer for deadline, rounded up to the timer's whole
// microseconds so that it never fires before the deadline. False when the
// deadline has passed already.
bool ArmFor(plat::WaitableTimer& timer, int64_t deadline) {
  const int64_t left = deadline - plat::clock::Now();
  if (left <= 0) return false;
  const int64_t wholeUs = left / 1000 + (left % 1000 != 0 ? 1 : 0);
  timer.Set(-wholeUs * 10);
  return true;
}

}  // namespace

struct WaitList::Node {
  plat::Event* wake;
  Node* prev;
  Node* next;
};

bool WaitList::WaitUntil(std::unique_lock<std::mutex>& lock, int64_t deadline) {
  ThreadWaitObjects& mine = Mine();
  if (deadline != kNoDeadline && !ArmFor(mine.timer, deadline)) return false;
  // The wake-up event resets itself when a wait takes it; one left set by a
  // notification after an earlier wait had ended makes this one return at once,
  // a spurious wake-up its caller looks past (cheaper than a reset each time).
  Node node{&mine.wake, nullptr, first_};
  if (first_) first_->prev = &node;
  first_ = &node;
  lock.unlock();
  if (deadline == kNoDeadline) {
    plat::WaitForSingleObject(mine.wake, plat::kInfinite);
  } else {
    plat::WaitForMultipleObjects({&mine.wake, &mine.timer}, false, plat::kInfinite);
  }
  lock.lock();
  if (node.prev) node.prev->next = node.next;
  else first_ = node.next;
  if (node.next) node.next->prev = node.prev;
  return deadline == kNoDeadline || plat::clock::Now() < deadline;
}

void WaitList::NotifyAll() {
  for (Node* n = first_; n; n = n->next) n->wake->Set();
}

// The starter waits for the new thread's registration on the flag itself, not
// in a platform wait: blocked in a platform wait, the starter would count as a
// blocked worker while the new thread does not count yet, and a virtual clock
// would move on to the next deadline meanwhile. Waiting outside them, it holds
// the clock until the new thread is a worker (which takes a thread's
// start-up), without spinning through it. The flag is shared: the new thread
// still notifies after the starter may have seen it set and gone on.
std::thread StartServiceThread(std::function<void()> body) {
  auto registered = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([registered, body = std::move(body)]() mutable {
    plat::RegisterServiceThread();
    registered->store(true);
    registered->notify_one();
    registered.reset();
    body();
    plat::UnregisterServiceThread();
  });
  registered->wait(false);
  return thread;
}

void SleepUntil(int64_t deadline) {
  ThreadWaitObjects& mine = Mine();
  while (ArmFor(mine.timer, deadline)) plat::WaitForSingleObject(mine.timer, plat::kInfinite);
}

int64_t DeadlineAfterTicks(int64_t ticks) {
  const int64_t now = plat::clock::Now();
  if (ticks >= (plat::clock::kNever - now) / 100) return kNoDeadline;
  return now + ticks * 100;
}

}  // namespace kernel::detail
