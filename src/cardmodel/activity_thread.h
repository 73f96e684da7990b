// The thread the card's own activity runs on (the tick, capture, audio): it
// does what is due, then sleeps on the platform clock until the next
// deadline or until the card wakes it because something changed. On a
// virtual clock it is a worker like any other (when the clock was installed
// before it started), so virtual time paces the card exactly.
//
// On the real clock a deadline that is near, and a change that comes soon
// after a step (the host's answer to an interrupt), are waited for by
// spinning: a sleep and its wake would cost more than the wait. A change
// wakes the thread only when it sleeps.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/win32/sync_objects.h"
#include "platform/win32/thread.h"
#include "platform/win32/waitable_timer.h"

namespace cardmodel {

class ActivityThread {
 public:
  // step(now) does what is due at now and returns the next deadline on the
  // platform clock (plat::clock::kNever for none).
  explicit ActivityThread(std::function<int64_t(int64_t)> step);
  ~ActivityThread();
  ActivityThread(const ActivityThread&) = delete;
  ActivityThread& operator=(const ActivityThread&) = delete;

  // Makes the thread look at the card again.
  void Wake();

 private:
  uint32_t Run();
  // Spins until next or a change, but not past a short span: false when the
  // span ended first.
  bool SpinFor(int64_t now, int64_t next) const;

  std::function<int64_t(int64_t)> step_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> changed_{false};   // since the thread last looked
  std::atomic<bool> sleeping_{false};  // in its wait, or about to be
  plat::Event wake_{false, false};
  plat::WaitableTimer timer_;
  std::unique_ptr<plat::Thread> thread_;
};

}  // namespace cardmodel
