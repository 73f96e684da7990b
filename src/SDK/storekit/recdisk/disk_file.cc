/*
 * Reads byte ranges of one disk file. Small reads are copied from a 64 KiB window, which is
 * reloaded whenever the asked range lies outside it. Reads over half the window go straight to the
 * caller.
 */
#include "disk_file.h"

#include <algorithm>
#include <cstring>

namespace zorv::recdisk {

namespace {
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);
}  // namespace

std::unique_ptr<DiskFile> DiskFile::Open(const char* path) {
  std::unique_ptr<plat::ReadOnlyFile> file = plat::ReadOnlyFile::Open(path);
  if (file == nullptr) return nullptr;
  return std::unique_ptr<DiskFile>(new DiskFile(std::move(file)));
}

ReadResult DiskFile::Read(uint64_t offset, void* out, size_t n) {
  // Rejects ranges that end past INT64_MAX; the test subtracts so that offset plus n never
  // overflows.
  if (offset > kMaxOffset || n > kMaxOffset - offset) return ReadResult::kFailed;
  if (n == 0) return ReadResult::kOk;
  // Written with subtractions for the same reason. An empty window (length 0) never holds a range
  // with n above 0.
  const bool inWindow = offset >= windowStart_ && offset - windowStart_ <= windowLength_ &&
                        windowLength_ - (offset - windowStart_) >= n;
  if (!inWindow) {
    if (n > kWindowSize / 2) {  // large reads (payloads) go straight to the caller
      size_t got = 0;
      if (!file_->ReadAt(offset, out, n, &got)) return ReadResult::kFailed;
      return got == n ? ReadResult::kOk : ReadResult::kShort;
    }
    // The window also reaches a little back, for walks that step backwards.
    const uint64_t start = offset - std::min<uint64_t>(offset, kLookBehind);
    window_.resize(kWindowSize);
    size_t got = 0;
    if (!file_->ReadAt(start, window_.data(), kWindowSize, &got)) {
      // A failed read may have overwritten the window, so it is marked empty.
      windowLength_ = 0;
      return ReadResult::kFailed;
    }
    windowStart_ = start;
    windowLength_ = got;
    // Short when the file ends before offset plus n; the window still keeps the bytes that were
    // read.
    if (got < offset - start + n) return ReadResult::kShort;
  }
  std::memcpy(out, window_.data() + (offset - windowStart_), n);
  return ReadResult::kOk;
}

}  // namespace zorv::recdisk
