// The process's own counts of thread hand-offs: futex calls (the kernel's
// syscall tracepoint through perf_event_open, opened before main so that every
// thread the process starts inherits it) and context switches (getrusage,
// every thread's, ended ones too), and the same two for one thread alone, so
// that a thread that stands for hardware can be taken out. Futex calls read -1
// where the tracepoint cannot be opened (no tracefs, no permission).
#pragma once

#include <linux/perf_event.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace road_bench {

class FutexCounter {
 public:
  // The whole process's.
  static FutexCounter& Instance() {
    static FutexCounter counter(true);
    return counter;
  }
  // Opened on the thread it counts: that thread's calls from now on.
  static FutexCounter ForThisThread() { return FutexCounter(false); }

  FutexCounter(FutexCounter&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FutexCounter& operator=(FutexCounter&&) = delete;
  ~FutexCounter() {
    if (fd_ >= 0) close(fd_);
  }

  int64_t Calls() const {
    uint64_t value = 0;
    if (fd_ < 0 || read(fd_, &value, sizeof value) != sizeof value) return -1;
    return static_cast<int64_t>(value);
  }

 private:
  explicit FutexCounter(bool wholeProcess) {
    uint64_t id = 0;
    for (const char* path : {"/sys/kernel/tracing/events/syscalls/sys_enter_futex/id",
                             "/sys/kernel/debug/tracing/events/syscalls/sys_enter_futex/id"}) {
      std::ifstream f(path);
      if (f >> id) break;
    }
    if (id == 0) return;
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.config = id;
    attr.inherit = wholeProcess ? 1 : 0;  // without it, pid 0 is the calling thread only
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  int fd_ = -1;
};

// Opened at start-up, before any thread.
inline const bool kFutexCounterOpened = (FutexCounter::Instance(), true);

inline int64_t ContextSwitches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw + u.ru_nivcsw;
}

inline int64_t ThisThreadsContextSwitches() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw + u.ru_nivcsw;
}

}  // namespace road_bench
