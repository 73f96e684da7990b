// The calling thread's key, as the platform's locks read it on every call: a
// word of initial-exec thread-local storage (one load at a fixed offset from
// the thread pointer, no call), given its value on the thread's first use.
// Exported, as the locks' uncontended paths are inline in every library.
#pragma once

#include <cstdint>

#include "platform/plat_export.h"

namespace plat::detail {

extern PLAT_API __thread uint64_t threadKey __attribute__((tls_model("initial-exec")));

// Gives the calling thread its key; never 0.
PLAT_API uint64_t AssignThreadKey();

inline uint64_t ThreadKey() {
  const uint64_t key = threadKey;
  return key != 0 ? key : AssignThreadKey();
}

}  // namespace plat::detail
