// One ring of the frame cache: a byte buffer of fixed capacity into which whole
// frames are copied one after another, a circle of nodes that describe them, and
// the output buffer that pops copy a frame into. The ring keeps its bytes and
// nodes consistent; what to drop when a frame does not fit is the caller's
// policy (FrameCache). Every member is called with the ring's lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame_cache_types.h"
#include "platform/win32/biased_section.h"

namespace zorv {

// Raw memory for the rings; null when none can be had. Released with std::free.
using CacheAllocator = void* (*)(size_t bytes);
void* DefaultCacheAllocate(size_t bytes);

template <class Node>
class CacheRing {
 public:
  // Node count = max(100, capacity / nodeDivisor); an output buffer grows to a
  // frame's size plus outputSlack.
  CacheRing(CacheAllocator allocate, int32_t nodeDivisor, int32_t outputSlack);
  ~CacheRing();
  CacheRing(const CacheRing&) = delete;
  CacheRing& operator=(const CacheRing&) = delete;

  // Biased to a thread that takes it many times in a row (a producer that
  // no consumer interrupts); producer and consumer taking turns go through
  // its inner section.
  plat::BiasedSection& lock() { return lock_; }

  enum class Growth { kKept, kGrown, kFailed };
  // Grows the data buffer and the node circle to at least size bytes and empties
  // the ring; a ring of that size or more is left as it is. When the memory
  // cannot be had the ring keeps its old buffer (or stays unmade), emptied.
  Growth Grow(int32_t size);
  // Replaces the output buffer by one of outputCapacity bytes; false (and no
  // output buffer) when the memory cannot be had.
  bool ReplaceOutput(int64_t outputCapacity);
  // Releases both buffers; the node circle stays for the next Grow.
  void Free();
  bool Made() const { return data_ != nullptr; }
  int64_t capacity() const { return capacity_; }
  int32_t nodeCount() const { return nodeCount_; }

  // No write node, no read node, writing from offset 0. The nodes keep what
  // they held: a node is read only while its frame is queued, and the push
  // that stores a frame sets every field of its node.
  void Clear();
  // The queued frames, kept by every member that queues or drops one (a push
  // asks up to three times).
  int32_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  bool AtMostOne() const { return count_ <= 1; }
  // The bytes from the oldest queued frame to where the next one goes (with
  // the unused end of the buffer when the ring has wrapped).
  int64_t QueuedBytes() const;

  // True when a frame of length bytes, put where the next frame goes, would
  // overwrite bytes of a queued frame. Needs a length within the capacity.
  bool InTheWay(int64_t length) const;
  // Copies the frame to where the next frame goes (offset 0 when the ring is
  // empty or the end has no room) and returns its node for the caller's tags.
  // The caller has first made room (Count() below n - 1, !InTheWay(length)).
  Node* Store(const uint8_t* frame, int32_t length);

  // The oldest queued frame's node (Count() > 0) and dropping it.
  Node* Oldest() const { return read_ != nullptr ? read_->next : &nodes_[0]; }
  void DropOldest() {
    read_ = Oldest();
    FollowOldest();
  }

  // Copies the oldest queued frame into the output buffer and fills out; the
  // node is returned for the caller's own fields, null when nothing is handed
  // out (ring empty, or no output buffer to be had: that frame is lost).
  const Node* Pop(PlayFrame* out);

  // Sets the tag of every queued frame.
  void SetTags(uint8_t cont);

  uint8_t continuity = 1;  // cont of the frames being queued

 private:
  // After read_ moved on to the frame taken out: one frame fewer, and the
  // oldest offset is the next frame's.
  void FollowOldest() {
    if (--count_ > 0) oldestOffset_ = read_->next->offset;
  }

  CacheAllocator allocate_;
  int32_t nodeDivisor_;
  int32_t outputSlack_;

  Node* nodes_ = nullptr;
  int32_t nodeCount_ = 0;
  Node* write_ = nullptr;  // newest queued frame, or none
  Node* read_ = nullptr;   // frame popped last, or none since the last clear
  int32_t count_ = 0;      // frames from read_ (exclusive) to write_ (inclusive)
  int64_t capacity_ = 0;
  uint8_t* data_ = nullptr;   // capacity + 100 bytes
  int64_t writeOffset_ = 0;   // where the next frame goes
  // Oldest()->offset while a frame is queued, kept by every member that
  // queues into an empty ring or takes the oldest out, so that a push reads
  // one field instead of two nodes.
  int64_t oldestOffset_ = 0;
  plat::BiasedSection lock_;
  int64_t outputCapacity_ = 0;
  uint8_t* output_ = nullptr;  // output capacity + 100 bytes
};

// Inline: a push asks for these several times.
// The queued bytes run from the oldest frame's offset O to the write offset w,
// in one piece when w > O, or from O to the end of the frames there and on from
// 0 to w when the ring has wrapped (w <= O; w == O when it is exactly full).
template <class Node>
inline bool CacheRing<Node>::InTheWay(int64_t length) const {
  if (Empty()) return false;
  const int64_t oldest = oldestOffset_;
  if (writeOffset_ > oldest) {
    const bool roomAtEnd = capacity_ - writeOffset_ >= length;
    return !roomAtEnd && length > oldest;  // it goes to the front
  }
  return writeOffset_ + length > oldest;
}

template <class Node>
inline Node* CacheRing<Node>::Store(const uint8_t* frame, int32_t length) {
  if (Empty()) {
    write_ = nullptr;
    read_ = nullptr;
    writeOffset_ = 0;
    oldestOffset_ = 0;  // this frame's
  }
  if (capacity_ - writeOffset_ < length) writeOffset_ = 0;
  Node* node = write_ != nullptr ? write_->next : &nodes_[0];
  node->size = length;
  node->offset = static_cast<int32_t>(writeOffset_);
  std::memcpy(data_ + writeOffset_, frame, static_cast<size_t>(length));
  writeOffset_ += length;
  write_ = node;
  ++count_;
  return node;
}

}  // namespace zorv
