/*
 * Formats each DbgPrint call into a 512-byte buffer and appends it to one process-wide log under a
 * mutex, dropping the oldest line once more than kKeptLines are held; DebugOutput copies the log
 * out under the same mutex.
 */
#include "platform/kernel/debug_print.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

namespace kernel {

namespace {

constexpr size_t kKeptLines = 256;

struct DebugLog {
  std::mutex mutex;
  std::deque<std::string> lines;
};

DebugLog& Log() {
  // A function-local static, so the log is built on first use whatever the order of static
  // initialisation.
  static DebugLog log;
  return log;
}

}  // namespace

NTSTATUS DbgPrint(const char* format, ...) {
  char text[512];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  DebugLog& log = Log();
  std::lock_guard<std::mutex> guard(log.mutex);
  log.lines.emplace_back(text);
  if (log.lines.size() > kKeptLines) log.lines.pop_front();
  return STATUS_SUCCESS;
}

std::vector<std::string> DebugOutput() {
  DebugLog& log = Log();
  std::lock_guard<std::mutex> guard(log.mutex);
  return {log.lines.begin(), log.lines.end()};
}

}  // namespace kernel
