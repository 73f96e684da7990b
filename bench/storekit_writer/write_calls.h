// The write-class system calls (write, writev, pwrite...) that the process
// has made so far, from /proc/self/io ("syscw"); 0 when it cannot be read.
// The recorders' writers are the only writers in the benchmarks that count
// them, so a difference over a phase is their writev calls.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace zorv::bench {

inline uint64_t ProcessWriteCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "syscw:") return value;
  }
  return 0;
}

}  // namespace zorv::bench
