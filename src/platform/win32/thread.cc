#include "platform/win32/thread.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "platform/win32/sync_objects.h"
#include "platform/win32/wait_core.h"

namespace plat {

struct Thread::Impl {
  std::thread thread;
  bool finished = false;  // guarded by the wait lock
  uint32_t exitCode = 0;
};

Thread::Thread(Routine routine) : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  try {
    impl->thread = std::thread([impl, routine = std::move(routine)] {
      const uint32_t code = routine();
      std::lock_guard<std::mutex> lock(WaitCore::Lock());
      impl->exitCode = code;
      impl->finished = true;
      NotifyChanged();
    });
    started_ = true;
  } catch (const std::system_error&) {
    started_ = false;
  }
}

Thread::~Thread() {
  if (impl_->thread.joinable()) {
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
      impl_->thread.detach();  // a routine that destroys its own object
    } else {
      impl_->thread.join();
    }
  }
}

uint32_t Thread::Join() {
  if (!started_) return 0;
  if (impl_->thread.joinable() && impl_->thread.get_id() != std::this_thread::get_id()) {
    impl_->thread.join();
  }
  std::lock_guard<std::mutex> lock(WaitCore::Lock());
  return impl_->exitCode;
}

bool Thread::Finished() const {
  std::lock_guard<std::mutex> lock(WaitCore::Lock());
  return impl_->finished;
}

bool Thread::IsCurrent() const { return impl_->thread.get_id() == std::this_thread::get_id(); }

bool Thread::IsSignaledFor(uint64_t) const { return !started_ || impl_->finished; }

}  // namespace plat
