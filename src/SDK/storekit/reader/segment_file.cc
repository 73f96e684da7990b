#include "segment_file.h"

#include <cstring>

namespace zorv::reader {

bool SegmentFile::Open(const char* path) {
  Close();
  file_ = plat::ReadOnlyFile::Open(path);
  return file_ != nullptr;
}

void SegmentFile::Close() {
  file_.reset();
  std::vector<uint8_t>().swap(window_);
  windowStart_ = 0;
  windowLength_ = 0;
}

bool SegmentFile::Size(uint64_t* size) const { return file_ != nullptr && file_->Size(size); }

bool SegmentFile::ReadExact(uint64_t offset, void* data, size_t n) {
  if (n == 0) return true;
  if (InWindow(offset, n)) {
    std::memcpy(data, window_.data() + (offset - windowStart_), n);
    return true;
  }
  size_t got = 0;
  return file_ != nullptr && file_->ReadAt(offset, data, n, &got) && got == n;
}

bool SegmentFile::ReadAhead(uint64_t offset, void* data, size_t n) {
  if (n == 0) return true;
  if (InWindow(offset, n)) {
    std::memcpy(data, window_.data() + (offset - windowStart_), n);
    return true;
  }
  if (file_ == nullptr) return false;
  // A large payload goes straight to its place; a window would only copy it twice.
  if (n >= kWindowSize / 4) return ReadExact(offset, data, n);
  if (window_.empty()) window_.resize(kWindowSize);
  size_t got = 0;
  windowStart_ = offset;
  windowLength_ = 0;
  if (!file_->ReadAt(offset, window_.data(), window_.size(), &got)) return false;
  windowLength_ = got;
  if (got < n) return false;
  std::memcpy(data, window_.data(), n);
  return true;
}

bool SegmentFile::ReadSome(uint64_t offset, void* data, size_t n, size_t* got) {
  *got = 0;
  return file_ != nullptr && file_->ReadAt(offset, data, n, got);
}

}  // namespace zorv::reader
