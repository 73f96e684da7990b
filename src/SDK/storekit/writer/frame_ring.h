// Whole frames (header and body, as the caller gave them) back to back in one
// buffer. A wrap marker (byte 3 zero where a frame's byte 3 is 0x71) says that
// the frames go on at offset 0. The buffer is allocated on first use with four
// spare bytes, so that a marker written at its very end stays inside it. Not
// locked: the owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zorv::writer {

class FrameRing {
 public:
  explicit FrameRing(size_t capacity) : capacity_(capacity) {}

  size_t Capacity() const { return capacity_; }
  bool Empty() const { return read_ == write_; }
  size_t Count() const { return count_; }

  // The oldest frame and its size (header length + body length), or null when
  // the ring is empty.
  const uint8_t* Oldest(size_t* size);
  void DropOldest();
  // Whether a frame of this size can be stored without overwriting unread ones.
  bool Fits(size_t size) const;
  // Stores a frame that Fits; false when the buffer cannot be allocated.
  bool Store(const uint8_t* frame, size_t size);
  // Store in two steps, so that the copy can run without the owner's lock:
  // Reserve gives the place for a frame that Fits (null when the buffer cannot
  // be allocated); Commit publishes it once it is copied there. One
  // reservation at a time; Clear must not run between the two.
  uint8_t* Reserve(size_t size);
  void Commit();
  void Clear() { read_ = write_ = count_ = 0; }

  // Lends the oldest frame to a reader that works on it without the owner's
  // lock. Until ReleasePinned it is neither dropped nor overwritten (Fits
  // answers false where storing would need that). Null when the ring is empty.
  const uint8_t* PinOldest(size_t* size);
  // Drops the pinned frame, now read.
  void ReleasePinned();
  bool Pinned() const { return pinned_; }

 private:
  void SkipWrapMarker();

  const size_t capacity_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t read_ = 0;
  size_t write_ = 0;
  size_t count_ = 0;
  bool pinned_ = false;
  size_t reservedAt_ = 0;
  size_t reservedSize_ = 0;
};

// The size a frame's header gives: header length + body length (the writer
// takes only frames whose size is exactly that).
uint64_t FrameSizeOf(const uint8_t* frame);

}  // namespace zorv::writer
