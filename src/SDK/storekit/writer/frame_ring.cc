#include "SDK/storekit/writer/frame_ring.h"

#include <cstring>
#include <new>

#include "zorv_frame.h"
#include "zorv_le.h"

namespace zorv::writer {

namespace {
constexpr uint8_t kMagicByte3 = 0x71;
}

uint64_t FrameSizeOf(const uint8_t* frame) {
  return uint64_t{LoadLE16(frame + 6)} + LoadLE32(frame + 8);
}

void FrameRing::SkipWrapMarker() {
  if (!Empty() && buffer_[read_ + 3] != kMagicByte3) read_ = 0;
}

const uint8_t* FrameRing::Oldest(size_t* size) {
  SkipWrapMarker();
  if (Empty()) return nullptr;
  const uint8_t* frame = buffer_.get() + read_;
  // Only checked frames are stored; a position without the magic would mean a
  // broken ring, which is emptied rather than read.
  if (!ZORV_FRAME_HEADER::HasMagic(frame, 4)) {
    Clear();
    return nullptr;
  }
  *size = static_cast<size_t>(FrameSizeOf(frame));
  return frame;
}

void FrameRing::DropOldest() {
  size_t size = 0;
  if (Pinned() || Oldest(&size) == nullptr) return;
  read_ += size;
  count_ -= 1;
  SkipWrapMarker();
}

bool FrameRing::Fits(size_t size) const {
  if (size > capacity_) return false;
  if (Empty()) return !Pinned();  // Store starts again at offset 0
  if (read_ < write_) {
    if (write_ + size <= capacity_) return true;
    return size < read_;  // stored at 0, strictly below the oldest frame
  }
  // Unread frames run from read_ to the wrap and from 0 to write_. Strictly
  // below read_, or a full ring would look empty.
  return write_ + size < read_;
}

bool FrameRing::Store(const uint8_t* frame, size_t size) {
  uint8_t* place = Reserve(size);
  if (place == nullptr) return false;
  std::memcpy(place, frame, size);
  Commit();
  return true;
}

uint8_t* FrameRing::Reserve(size_t size) {
  if (!buffer_) {
    buffer_.reset(new (std::nothrow) uint8_t[capacity_ + 4]);
    if (!buffer_) return nullptr;
  }
  if (Empty() && !Pinned()) read_ = write_ = 0;
  reservedAt_ = write_ + size > capacity_ ? 0 : write_;
  reservedSize_ = size;
  return buffer_.get() + reservedAt_;
}

void FrameRing::Commit() {
  if (reservedAt_ != write_) std::memset(buffer_.get() + write_ + 1, 0, 3);  // wrap marker
  write_ = reservedAt_ + reservedSize_;
  count_ += 1;
  stored_ += 1;
}

const uint8_t* FrameRing::PinNext(size_t* size) {
  if (!Pinned()) {
    const uint8_t* oldest = Oldest(size);
    if (oldest == nullptr) return nullptr;
    pinnedCount_ = 1;
    pinnedEnd_ = read_ + *size;
    return oldest;
  }
  size_t at = pinnedEnd_;
  if (at == write_) return nullptr;
  if (buffer_[at + 3] != kMagicByte3) at = 0;  // wrap marker
  const uint8_t* frame = buffer_.get() + at;
  // A position without the magic would mean a broken ring: the lent frames
  // end here, and the ring is emptied when it is read after their release.
  if (at == write_ || !ZORV_FRAME_HEADER::HasMagic(frame, 4)) return nullptr;
  *size = static_cast<size_t>(FrameSizeOf(frame));
  pinnedCount_ += 1;
  pinnedEnd_ = at + *size;
  return frame;
}

void FrameRing::ReleasePinned() {
  if (!Pinned()) return;
  read_ = pinnedEnd_;
  count_ -= pinnedCount_;
  pinnedCount_ = 0;
  SkipWrapMarker();
}

}  // namespace zorv::writer
