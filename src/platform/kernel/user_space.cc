#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/user_access.h"
#include "platform/kernel/user_space_internal.h"

namespace kernel::detail {

namespace {

// The low 256 MiB stay free for a binary loaded at a fixed address and its heap.
constexpr uintptr_t kUserSpaceBase = 0x10000000u;
constexpr uintptr_t kGranularity = 0x10000u;  // starts, as the system hands them out

uintptr_t RoundUp(uintptr_t v, uintptr_t to) { return (v + to - 1) / to * to; }

std::mutex placeMutex;
uintptr_t nextCandidate = kUserSpaceBase;  // guarded by placeMutex

// The mapping at exactly address, or nullptr. A kernel that does not know
// MAP_FIXED_NOREPLACE takes the address as a hint: a mapping put elsewhere is
// taken back.
void* TryAt(uintptr_t address, size_t bytes, int prot, int flags, int fd, off_t offset) {
  void* want = reinterpret_cast<void*>(address);
  void* p = mmap(want, bytes, prot, flags | MAP_FIXED_NOREPLACE, fd, offset);
  if (p == MAP_FAILED) return nullptr;
  if (p != want) {
    munmap(p, bytes);
    return nullptr;
  }
  return p;
}

// The address ranges in use within [kUserSpaceBase, kUserSpaceTop), in order,
// as the process's map lists them.
std::vector<std::pair<uintptr_t, uintptr_t>> UsedRanges() {
  std::vector<std::pair<uintptr_t, uintptr_t>> used;
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return used;
  std::string text;
  char chunk[65536];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  close(fd);
  const char* p = text.c_str();
  while (*p) {
    char* end = nullptr;
    const uintptr_t start = std::strtoull(p, &end, 16);
    const uintptr_t stop = *end == '-' ? std::strtoull(end + 1, &end, 16) : start;
    if (stop > kUserSpaceBase && start < kUserSpaceTop) used.emplace_back(start, stop);
    while (*end && *end != '\n') ++end;
    p = *end ? end + 1 : end;
  }
  std::sort(used.begin(), used.end());
  return used;
}

// The first 64 KiB aligned start of a free range of bytes, or 0.
uintptr_t FirstFit(const std::vector<std::pair<uintptr_t, uintptr_t>>& used, size_t bytes) {
  uintptr_t candidate = kUserSpaceBase;
  for (const auto& [start, stop] : used) {
    if (candidate + bytes <= start) break;
    if (stop > candidate) candidate = RoundUp(stop, kGranularity);
  }
  return candidate + bytes <= kUserSpaceTop ? candidate : 0;
}

}  // namespace

void* MapInUserSpace(size_t bytes, int prot, int flags, int fd, off_t offset) {
  if (bytes == 0 || bytes > kUserSpaceTop - kUserSpaceBase) return nullptr;
  const size_t span = RoundUp(bytes, static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)));
  std::lock_guard<std::mutex> guard(placeMutex);
  // Mostly the space after the last placement is free: one call.
  if (nextCandidate + span <= kUserSpaceTop) {
    if (void* p = TryAt(nextCandidate, span, prot, flags, fd, offset)) {
      nextCandidate = RoundUp(nextCandidate + span, kGranularity);
      return p;
    }
  }
  // Otherwise the first gap that fits, from the process's map. Another
  // thread's mmap may take it in between; a few tries settle that.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const uintptr_t at = FirstFit(UsedRanges(), span);
    if (at == 0) return nullptr;
    if (void* p = TryAt(at, span, prot, flags, fd, offset)) {
      nextCandidate = RoundUp(at + span, kGranularity);
      return p;
    }
  }
  return nullptr;
}

}  // namespace kernel::detail
