#include "platform/kernel/user_access.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/kernel/memory.h"
#include "platform/kernel/user.h"

namespace kernel {

namespace {

constexpr uintptr_t kPage = 4096;
constexpr size_t kIovecsPerCall = 1024;  // the system's limit per call

bool InUserSpace(const volatile void* address, size_t length) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  return a < kUserSpaceTop && length <= kUserSpaceTop - a;
}

// In user space and the calling process's own: one of its buffers or a view
// mapped into it. A thread that works for no process (a DPC, a system
// thread) reaches no client memory.
bool OfTheCaller(const volatile void* address, size_t length) {
  if (!InUserSpace(address, length)) return false;
  UserProcess* process = CurrentUserProcess();
  return process && process->HoldsRange(address, length);
}

// The calling process's own memory through the system's cross-process copy:
// a bad address gives an error instead of a fault. The bytes moved, or -1.
ssize_t Move(bool toRemote, iovec* local, size_t localCount, iovec* remote, size_t remoteCount) {
  const pid_t self = getpid();
  return toRemote ? process_vm_writev(self, local, localCount, remote, remoteCount, 0)
                  : process_vm_readv(self, local, localCount, remote, remoteCount, 0);
}

bool Copy(bool toUser, void* user, void* own, size_t bytes) {
  auto* u = static_cast<uint8_t*>(user);
  auto* o = static_cast<uint8_t*>(own);
  // A short transfer means a fault at its end; the call after it says so.
  while (bytes) {
    iovec local{o, bytes};
    iovec remote{u, bytes};
    const ssize_t moved = Move(toUser, &local, 1, &remote, 1);
    if (moved <= 0) return false;
    u += moved;
    o += moved;
    bytes -= static_cast<size_t>(moved);
  }
  return true;
}

NTSTATUS CheckRange(const volatile void* address, size_t length, ULONG alignment) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  if (alignment != 1 && alignment != 2 && alignment != 4 && alignment != 8 && alignment != 16) {
    return STATUS_DATATYPE_MISALIGNMENT;
  }
  if (a % alignment != 0) return STATUS_DATATYPE_MISALIGNMENT;
  return OfTheCaller(address, length) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

// Reads (and, when writing, writes back) one byte of every page of the range.
NTSTATUS TouchPages(volatile void* address, size_t length, bool write) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(address);
  const uintptr_t last = first + length - 1;
  std::vector<uint8_t> bytes;
  std::vector<iovec> pages;
  for (uintptr_t page = first; page <= last; page = (page / kPage + 1) * kPage) {
    pages.push_back({reinterpret_cast<void*>(page), 1});
    if (page / kPage == last / kPage) break;
  }
  bytes.resize(pages.size());
  for (size_t done = 0; done < pages.size(); done += kIovecsPerCall) {
    const size_t n = std::min(kIovecsPerCall, pages.size() - done);
    iovec local{bytes.data() + done, n};
    const auto all = static_cast<ssize_t>(n);
    if (Move(false, &local, 1, pages.data() + done, n) != all) return STATUS_ACCESS_VIOLATION;
    if (write && Move(true, &local, 1, pages.data() + done, n) != all) return STATUS_ACCESS_VIOLATION;
  }
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ProbeForRead(const volatile void* address, size_t length, ULONG alignment) {
  if (length == 0) return STATUS_SUCCESS;
  NTSTATUS status = CheckRange(address, length, alignment);
  if (!NT_SUCCESS(status)) return status;
  return TouchPages(const_cast<volatile void*>(address), length, false);
}

NTSTATUS ProbeForWrite(volatile void* address, size_t length, ULONG alignment) {
  if (length == 0) return STATUS_SUCCESS;
  NTSTATUS status = CheckRange(address, length, alignment);
  if (!NT_SUCCESS(status)) return status;
  return TouchPages(address, length, true);
}

NTSTATUS CopyFromUser(void* to, const void* userFrom, size_t bytes) {
  if (bytes == 0) return STATUS_SUCCESS;
  if (!OfTheCaller(userFrom, bytes)) return STATUS_ACCESS_VIOLATION;
  return Copy(false, const_cast<void*>(userFrom), to, bytes) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

NTSTATUS CopyToUser(void* userTo, const void* from, size_t bytes) {
  if (bytes == 0) return STATUS_SUCCESS;
  if (!OfTheCaller(userTo, bytes)) return STATUS_ACCESS_VIOLATION;
  return Copy(true, userTo, const_cast<void*>(from), bytes) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

}  // namespace kernel
