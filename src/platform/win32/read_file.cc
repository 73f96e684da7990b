/*
 * Wraps a read-only POSIX descriptor. Open yields an object only for a regular file, Size asks
 * fstat again on each call, and ReadAt uses pread at absolute offsets, so no shared file position
 * moves.
 */
#include "platform/win32/read_file.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::Open(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  int fd;
  // The open is retried while a signal interrupts it.
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Anything but a regular file, such as a directory, is closed and refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<ReadOnlyFile>(new ReadOnlyFile(fd));
}

ReadOnlyFile::~ReadOnlyFile() { ::close(fd_); }

bool ReadOnlyFile::Size(uint64_t* size) const {
  struct stat st {};
  if (size == nullptr || ::fstat(fd_, &st) != 0 || st.st_size < 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool ReadOnlyFile::ReadAt(uint64_t offset, void* data, size_t n, size_t* bytesRead) const {
  if (bytesRead != nullptr) *bytesRead = 0;
  constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);
  // Keeps offset + n within off_t: offset INT64_MAX with n 1 is refused before any read.
  if (offset > kMaxOffset || n > kMaxOffset - offset) return false;
  size_t done = 0;
  auto* out = static_cast<char*>(data);
  while (done < n) {
    // A short read resumes at offset + done until n bytes are read or the end of the file is
    // reached.
    const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      // On an error, the bytes already read are still reported.
      if (bytesRead != nullptr) *bytesRead = done;
      return false;
    }
    if (got == 0) break;  // end of file
    done += static_cast<size_t>(got);
  }
  if (bytesRead != nullptr) *bytesRead = done;
  return true;
}

}  // namespace plat
