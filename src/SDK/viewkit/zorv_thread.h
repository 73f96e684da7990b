// ZORVThread: one worker thread that runs the derived class's Run until it is
// told to stop. The file-read thread of file playback derives from it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/win32/sync_objects.h"
#include "platform/win32/thread.h"

class ZORVThread {
 public:
  ZORVThread();
  // Stops the thread. A derived class must call Stop in its own destructor, so
  // that Run never outlives the object it runs on.
  virtual ~ZORVThread();
  ZORVThread(const ZORVThread&) = delete;
  ZORVThread& operator=(const ZORVThread&) = delete;

  // Starts the worker (ending the old one first); true when it runs.
  bool Start();
  // Ends the worker and releases its handles; always true, also when nothing
  // runs. Never call it on the worker itself: it waits for the worker's end.
  bool Stop();

  bool IsRunning() const { return running_.load(std::memory_order_acquire) != 0; }

 protected:
  // The thread's whole work, called once on the new thread. It must return
  // soon after running is cleared; it may wait on stopEvent, which Stop signals.
  virtual uint32_t Run(plat::Event* stopEvent) = 0;

  static uint32_t ThreadProc(void* self);

  // 1 while the thread is meant to run; read by the derived loop.
  std::atomic<uint8_t> running_{0};

 private:
  std::unique_ptr<plat::Thread> thread_;
  std::unique_ptr<plat::Event> stopEvent_;     // manual reset
  std::unique_ptr<plat::Event> startedEvent_;  // manual reset, only during Start
};
