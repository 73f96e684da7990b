#include "segment_file.h"

#include <algorithm>
#include <cstring>

namespace zorv::reader {

namespace {
constexpr size_t kWindowStep = 16 * 1024;  // window memory grows in these
}

bool SegmentFile::Open(const char* path) {
  Close();
  file_ = plat::ReadOnlyFile::Open(path);
  return file_ != nullptr;
}

void SegmentFile::Close() {
  file_.reset();
  windowStart_ = windowEnd_ = 0;
  windowData_ = nullptr;
  readAheadEnd_ = 0;
  readAhead_ = 0;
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

// The window's memory for `length` bytes; what it held is given up.
bool SegmentFile::Reserve(size_t length) {
  if (window_ && capacity_ >= length) return true;
  size_t capacity = std::max(length, std::min(capacity_ * 2, kWindowSize));
  capacity = std::min(kWindowSize, (capacity + kWindowStep - 1) / kWindowStep * kWindowStep);
  window_.reset();
  capacity_ = 0;
  window_.reset(new (std::align_val_t{kWindowAlignment}, std::nothrow)
                    uint8_t[kFrameHeadroom + capacity]);
  if (!window_) return false;
  capacity_ = capacity;
  return true;
}

bool SegmentFile::Fill(uint64_t offset, size_t length) {
  windowStart_ = windowEnd_ = offset;
  windowData_ = nullptr;
  if (file_ == nullptr) return false;
  length = std::min(length, kWindowSize);
  if (!Reserve(length)) return false;
  size_t got = 0;
  if (!file_->ReadAt(offset, window_.get() + kFrameHeadroom, length, &got)) return false;
  windowData_ = window_.get() + kFrameHeadroom;
  windowEnd_ = offset + got;
  return true;
}

// A payload read that misses the window reads on to the end of the block
// that indexes the payloads and at least twice as far as the one before, at
// least the n bytes asked and at most a window.
size_t SegmentFile::FillLength(uint64_t offset, size_t n) {
  const uint64_t toEnd = readAheadEnd_ > offset ? readAheadEnd_ - offset : 0;
  const size_t length = static_cast<size_t>(
      std::min<uint64_t>(std::max<uint64_t>({toEnd, n, readAhead_}), kWindowSize));
  readAhead_ = std::min(kWindowSize, 2 * length);
  return length;
}

bool SegmentFile::ReadAhead(uint64_t offset, void* data, size_t n) {
  if (n == 0) return true;
  if (!InWindow(offset, n)) {
    // A large payload goes straight to its place; a window would only copy it twice.
    if (n >= kWindowSize / 4) return ReadExact(offset, data, n);
    if (!Fill(offset, FillLength(offset, n)) || !InWindow(offset, n)) return false;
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
