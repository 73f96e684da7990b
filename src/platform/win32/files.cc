/*
 * Writes files through POSIX descriptors. WriteGather hands pieces to writev in batches no larger
 * than the system's per-call limit, retrying interrupted calls and going on after short writes.
 * Close releases the descriptor once and leaves the file closed.
 */
#include "platform/win32/files.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

namespace plat {

namespace {

#ifdef IOV_MAX
// The most pieces one writev accepts; 1024 where the headers leave it undefined.
constexpr size_t kMaxPiecesPerCall = IOV_MAX;
#else
constexpr size_t kMaxPiecesPerCall = 1024;
#endif

}  // namespace

std::unique_ptr<File> File::Create(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor out of child processes; an interrupted open is tried again.
    fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  return std::unique_ptr<File>(new File(fd));
}

File::~File() { Close(); }

bool File::Write(const void* data, size_t n) {
  const Piece piece{data, n};
  return WriteGather(&piece, 1);
}

bool File::WriteGather(const Piece* pieces, size_t count) {
  if (fd_ < 0) return false;
  std::vector<iovec> io;
  io.reserve(count < kMaxPiecesPerCall ? count : kMaxPiecesPerCall);
  size_t next = 0;
  while (next < count || !io.empty()) {
    while (next < count && io.size() < kMaxPiecesPerCall) {
      // Empty pieces are skipped, so pieces that are all empty end the loop with success.
      if (pieces[next].size > 0) {
        io.push_back(iovec{const_cast<void*>(pieces[next].data), pieces[next].size});
      }
      ++next;
    }
    if (io.empty()) break;
    const ssize_t done = ::writev(fd_, io.data(), static_cast<int>(io.size()));
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Nothing written while bytes remain would loop forever, so it counts as failure.
    if (done == 0) return false;
    // A short write: drop what went out and go on with the rest.
    size_t left = static_cast<size_t>(done);
    size_t used = 0;
    while (used < io.size() && left >= io[used].iov_len) left -= io[used++].iov_len;
    io.erase(io.begin(), io.begin() + static_cast<std::ptrdiff_t>(used));
    if (left > 0) {
      io.front().iov_base = static_cast<char*>(io.front().iov_base) + left;
      io.front().iov_len -= left;
    }
  }
  return true;
}

bool File::Flush() { return fd_ >= 0; }

bool File::Close() {
  if (fd_ < 0) return true;
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 || errno == EINTR;  // after EINTR the descriptor is gone all the same
}

}  // namespace plat
