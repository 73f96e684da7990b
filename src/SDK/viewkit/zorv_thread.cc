/*
 * Runs one worker thread for a derived class. Start first ends any earlier worker, then makes a
 * stop event and a start event, sets running_, launches ThreadProc and waits up to ten seconds for
 * the thread to signal that it began; on any failure it stops everything and returns false.
 * ThreadProc passes the stop event to Run and clears running_ once Run returns or throws. Stop
 * clears running_, signals the stop event, waits for the thread to end while signalling again,
 * then releases the thread and both events.
 */
#include "zorv_thread.h"

#include <new>

#include "thread_wait.h"

namespace {
constexpr uint32_t kStartTimeoutMs = 10'000;
}

ZORVThread::ZORVThread() = default;

ZORVThread::~ZORVThread() { Stop(); }

bool ZORVThread::Start() {
  Stop();
  try {
    stopEvent_ = std::make_unique<plat::Event>(true, false);
    startedEvent_ = std::make_unique<plat::Event>(true, false);
  } catch (const std::bad_alloc&) {
    Stop();
    return false;
  }
  running_.store(1, std::memory_order_release);
  thread_ = std::make_unique<plat::Thread>([this] { return ThreadProc(this); });
  if (!thread_->Started()) {
    Stop();
    return false;
  }
  if (plat::WaitForSingleObject(*startedEvent_, kStartTimeoutMs).status != plat::WaitStatus::kSignaled) {
    Stop();
    return false;
  }
  // The thread signalled it first thing and never touches it again.
  startedEvent_.reset();
  return true;
}

uint32_t ZORVThread::ThreadProc(void* self) {
  auto* t = static_cast<ZORVThread*>(self);
  t->startedEvent_->Set();
  uint32_t result = 0;
  try {
    result = t->Run(t->stopEvent_.get());
  } catch (...) {
    result = 0;
  }
  t->running_.store(0, std::memory_order_release);
  return result;
}

bool ZORVThread::Stop() {
  running_.store(0, std::memory_order_release);
  if (stopEvent_) stopEvent_->Set();
  if (thread_) {
    WaitForThreadEnd(*thread_, [this] {
      if (stopEvent_) stopEvent_->Set();
    });
    thread_.reset();
  }
  stopEvent_.reset();
  if (startedEvent_) {
    startedEvent_->Set();
    startedEvent_.reset();
  }
  return true;
}
