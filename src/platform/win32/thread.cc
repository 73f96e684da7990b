#include "platform/win32/thread.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "platform/win32/wait_core.h"

namespace plat {

// Shared with the running routine, so that a routine that destroys its own
// Thread object can still report its end.
struct Thread::Impl {
  std::thread thread;
  bool finished = false;  // guarded by the object's lock
  uint32_t exitCode = 0;
};

Thread::Thread(Routine routine) : impl_(std::make_shared<Impl>()) {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(WaitCore::Lock());
    generation = WaitCore::RegisterWorker();
  }
  std::shared_ptr<Impl> impl = impl_;
  try {
    impl->thread = std::thread([this, impl, generation, routine = std::move(routine)] {
      WaitCore::EnterWorker(generation);
      const uint32_t code = routine();
      // The object is gone if the routine destroyed it; otherwise it lives
      // until this thread is joined.
      if (impl.use_count() > 1) {
        WaitGuard guard(*this);
        impl->exitCode = code;
        impl->finished = true;
        WakeWaiters(guard);
      }
      std::lock_guard<std::mutex> lock(WaitCore::Lock());
      WaitCore::LeaveWorker(generation);
    });
    started_ = true;
  } catch (const std::system_error&) {
    started_ = false;
    std::lock_guard<std::mutex> lock(WaitCore::Lock());
    WaitCore::LeaveWorker(generation);
  }
}

// The end is awaited through the wait core, so that a worker of the virtual
// clock that joins counts as blocked; the routine has returned by then, and
// std::thread::join only waits for its last few instructions.
void Thread::AwaitEnd() {
  WaitForSingleObject(*this, kInfinite);
  impl_->thread.join();
}

Thread::~Thread() {
  if (impl_->thread.joinable()) {
    if (IsCurrent()) {
      impl_->thread.detach();  // a routine that destroys its own object
    } else {
      AwaitEnd();
    }
  }
  UnlinkFromWaits();
}

uint32_t Thread::Join() {
  if (!started_) return 0;
  if (impl_->thread.joinable() && !IsCurrent()) AwaitEnd();
  WaitGuard guard(*this);
  return impl_->exitCode;
}

bool Thread::Finished() const {
  WaitGuard guard(*this);
  return impl_->finished;
}

bool Thread::IsCurrent() const { return impl_->thread.get_id() == std::this_thread::get_id(); }

bool Thread::IsSignaledFor(uint64_t) const { return !started_ || impl_->finished; }

}  // namespace plat
