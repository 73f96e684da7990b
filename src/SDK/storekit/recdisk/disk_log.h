// The log lines of the recorder-disk code, the only part of the libraries
// that logs: printf-style lines, most on standard error, a few on standard
// output. Tests, fuzz targets and benchmarks may catch the lines instead.
#pragma once

namespace zorv::recdisk {

enum class LogTo { kStdout, kStderr };

[[gnu::format(printf, 2, 3)]] void Log(LogTo to, const char* format, ...);

// Receives each line (with its newline) instead of the standard streams. The
// caller keeps the sink alive while it is set; null restores the streams.
struct LogSink {
  void (*write)(LogTo to, const char* line, void* context);
  void* context;
};
void SetLogSink(const LogSink* sink);

}  // namespace zorv::recdisk

// The common failure line, "----fun:<function>,line:<line> fail----".
#define ZORV_DISK_FAIL_LINE(function)                                                            \
  ::zorv::recdisk::Log(::zorv::recdisk::LogTo::kStderr, "----fun:%s,line:%d fail----\n", function, \
                       __LINE__)
