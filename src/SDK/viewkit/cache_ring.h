// One ring of the frame cache: a byte buffer of fixed capacity into which whole
// frames are copied one after another, a circle of nodes that describe them, and
// the output buffer that pops copy a frame into. The ring keeps its bytes and
// nodes consistent; what to drop when a frame does not fit is the caller's
// policy (FrameCache). Every member is called with the ring's lock held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_cache_types.h"
#include "zorv_lock.h"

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

  ZORVCritSec* lock() { return &lock_; }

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

  // No write node, no read node, every node reset, writing from offset 0.
  void Clear();
  int32_t Count() const;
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
  void DropOldest() { read_ = Oldest(); }

  // Copies the oldest queued frame into the output buffer and fills out; the
  // node is returned for the caller's own fields, null when nothing is handed
  // out (ring empty, or no output buffer to be had: that frame is lost).
  const Node* Pop(PlayFrame* out);

  // Sets the tag of every queued frame.
  void SetTags(uint8_t cont);

  uint8_t continuity = 1;  // cont of the frames being queued

 private:
  CacheAllocator allocate_;
  int32_t nodeDivisor_;
  int32_t outputSlack_;

  Node* nodes_ = nullptr;
  int32_t nodeCount_ = 0;
  Node* write_ = nullptr;  // newest queued frame, or none
  Node* read_ = nullptr;   // frame popped last, or none since the last clear
  int64_t capacity_ = 0;
  uint8_t* data_ = nullptr;   // capacity + 100 bytes
  int64_t writeOffset_ = 0;   // where the next frame goes
  ZORVCritSec lock_;
  int64_t outputCapacity_ = 0;
  uint8_t* output_ = nullptr;  // output capacity + 100 bytes
};

}  // namespace zorv
