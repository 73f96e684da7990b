// A driver's debug output (DbgPrint), as a debugger attached to the kernel
// would show it: each line goes into a small log of the most recent lines,
// which tests read; nothing reaches the process's own output.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/ntdef.h"

namespace kernel {

// printf-style; returns STATUS_SUCCESS. A line longer than 511 characters is cut.
PLAT_API NTSTATUS DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The lines printed so far, oldest first (at most the last 256).
PLAT_API std::vector<std::string> DebugOutput();

}  // namespace kernel
