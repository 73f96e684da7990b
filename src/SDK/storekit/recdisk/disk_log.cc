/*
 * Formats each line into 1024 bytes, cutting longer ones, and gives it to the sink set last;
 * without a sink it goes to standard output or standard error.
 */
#include "disk_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace zorv::recdisk {

namespace {
std::atomic<const LogSink*> currentSink{nullptr};
}  // namespace

void SetLogSink(const LogSink* sink) { currentSink.store(sink); }

void Log(LogTo to, const char* format, ...) {
  char line[1024];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (const LogSink* sink = currentSink.load(std::memory_order_acquire)) {
    sink->write(to, line, sink->context);
    return;
  }
  std::fputs(line, to == LogTo::kStdout ? stdout : stderr);
}

}  // namespace zorv::recdisk
