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

// The size a frame's header gives: header length + body length (the writer
// takes only frames whose size is exactly that).
uint64_t FrameSizeOf(const uint8_t* frame);

class FrameRing {
 public:
  explicit FrameRing(size_t capacity) : capacity_(capacity) {}

  size_t Capacity() const { return capacity_; }
  bool Empty() const { return read_ == write_; }
  size_t Count() const { return count_; }
  // Frames are numbered in the order they are stored, from 0: Stored() is the
  // number the next frame gets, OldestSequence() that of the oldest unread one
  // (dropping, reading and clearing all move it on).
  uint64_t Stored() const { return stored_; }
  uint64_t OldestSequence() const { return stored_ - count_; }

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

  // Lends the oldest frame not lent yet to a reader that works on it without
  // the owner's lock, so that a run of the oldest frames can be written at
  // once. Until ReleasePinned the lent frames are neither dropped nor
  // overwritten (Fits answers false where storing would need that). Null when
  // every frame is lent.
  const uint8_t* PinNext(size_t* size);
  // Drops every lent frame, now read.
  void ReleasePinned();
  bool Pinned() const { return pinnedCount_ > 0; }

  // The read side, so that the effect of dropping frames can be looked at and
  // undone: dropping only moves it, the frames' bytes stay where they are.
  struct ReadMark {
    size_t read, write, count;
  };
  ReadMark Mark() const { return {read_, write_, count_}; }
  void Rewind(const ReadMark& mark) {
    read_ = mark.read;
    write_ = mark.write;
    count_ = mark.count;
  }

  // Calls visit(frame, size) for the oldest `count` frames, oldest first,
  // without taking them.
  template <class Visitor>
  void Visit(size_t count, Visitor&& visit) const {
    size_t at = read_;
    for (size_t n = 0; n < count && n < count_ && at != write_; ++n) {
      if (buffer_[at + 3] != 0x71) at = 0;  // wrap marker
      const uint8_t* frame = buffer_.get() + at;
      const size_t size = static_cast<size_t>(FrameSizeOf(frame));
      visit(frame, size);
      at += size;
    }
  }

 private:
  void SkipWrapMarker();

  const size_t capacity_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t read_ = 0;
  size_t write_ = 0;
  size_t count_ = 0;
  uint64_t stored_ = 0;
  size_t pinnedCount_ = 0;
  size_t pinnedEnd_ = 0;  // one past the last lent frame
  size_t reservedAt_ = 0;
  size_t reservedSize_ = 0;
};


}  // namespace zorv::writer
