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
  window_.reset();
  windowStart_ = 0;
  windowBegin_ = 0;
  windowLength_ = 0;
}

bool SegmentFile::Size(uint64_t* size) const { return file_ != nullptr && file_->Size(size); }

bool SegmentFile::ReadExact(uint64_t offset, void* data, size_t n) {
  if (n == 0) return true;
  if (InWindow(offset, n)) {
    std::memcpy(data, WindowAt(offset), n);
    return true;
  }
  size_t got = 0;
  return file_ != nullptr && file_->ReadAt(offset, data, n, &got) && got == n;
}

bool SegmentFile::Fill(uint64_t offset, size_t length) {
  if (file_ == nullptr) return false;
  if (!window_) {
    window_.reset(new (std::align_val_t{kWindowAlignment}, std::nothrow)
                      uint8_t[kFrameHeadroom + kWindowSize]);
    if (!window_) return false;
  }
  windowStart_ = offset;
  windowBegin_ = kFrameHeadroom;
  windowLength_ = 0;
  size_t got = 0;
  if (length > kWindowSize) length = kWindowSize;
  if (!file_->ReadAt(offset, window_.get() + kFrameHeadroom, length, &got)) return false;
  windowLength_ = got;
  return true;
}

bool SegmentFile::ReadAhead(uint64_t offset, void* data, size_t n) {
  if (n == 0) return true;
  if (!InWindow(offset, n)) {
    // A large payload goes straight to its place; a window would only copy it twice.
    if (n >= kWindowSize / 4) return ReadExact(offset, data, n);
    if (!Fill(offset) || !InWindow(offset, n)) return false;
  }
  std::memcpy(data, WindowAt(offset), n);
  return true;
}

bool SegmentFile::ReadBlockAhead(uint64_t offset, void* data, size_t n, uint64_t regionStart,
                                 uint64_t fillEnd) {
  // Filled only when the payloads are not there yet: what the window holds is
  // not read twice.
  if (!InWindow(offset, n) && !InWindow(regionStart, 1) && regionStart <= offset &&
      offset + n <= fillEnd && fillEnd - regionStart <= kWindowSize) {
    if (!Fill(regionStart, static_cast<size_t>(fillEnd - regionStart))) return false;
  }
  return ReadExact(offset, data, n);
}

bool SegmentFile::ReadSome(uint64_t offset, void* data, size_t n, size_t* got) {
  *got = 0;
  return file_ != nullptr && file_->ReadAt(offset, data, n, got);
}

}  // namespace zorv::reader
