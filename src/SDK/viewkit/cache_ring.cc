/*
 * Out-of-line members of CacheRing: Grow makes the data buffer and links the node circle, and Pop
 * copies the oldest queued frame into the output buffer, replacing that buffer when it is too
 * small, and reads time stamps from it. Free, Clear and SetTags reset or retag the ring. All
 * memory comes from the injected allocator and goes back through std::free.
 */
#include "cache_ring.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "zorv_le.h"

namespace zorv {

namespace {

// Slack after the data and output buffers, as the frames are laid out.
constexpr size_t kBufferSlack = 100;
// Floor of the node circle: 100,000 bytes with a divisor of 2,000 would give 50 nodes, so it gets
// 100.
constexpr int32_t kMinNodes = 100;
// Pop reads a little-endian 32-bit time stamp from this byte of each frame.
constexpr size_t kTimeStampOffset = 12;

}  // namespace

void* DefaultCacheAllocate(size_t bytes) { return std::malloc(bytes); }

template <class Node>
CacheRing<Node>::CacheRing(CacheAllocator allocate, int32_t nodeDivisor, int32_t outputSlack)
    : allocate_(allocate), nodeDivisor_(nodeDivisor), outputSlack_(outputSlack) {}

template <class Node>
CacheRing<Node>::~CacheRing() {
  Free();
  std::free(nodes_);
}

template <class Node>
typename CacheRing<Node>::Growth CacheRing<Node>::Grow(int32_t size) {
  if (size <= capacity_) return Growth::kKept;
  const int32_t n = std::max(kMinNodes, size / nodeDivisor_);
  // Sizes in 64 bits: a size near 2^31 plus the slack does not fit in 32.
  auto* data = static_cast<uint8_t*>(allocate_(static_cast<size_t>(size) + kBufferSlack));
  auto* nodes = static_cast<Node*>(allocate_(static_cast<size_t>(n) * sizeof(Node)));
  if (data == nullptr || nodes == nullptr) {
    std::free(data);
    std::free(nodes);
    Clear();
    return Growth::kFailed;
  }
  std::uninitialized_default_construct_n(nodes, n);
  std::free(data_);
  std::free(nodes_);
  data_ = data;
  capacity_ = size;
  nodes_ = nodes;
  nodeCount_ = n;
  // Node i links to i + 1 and the last back to node 0, so walks by next never reach an end.
  for (int32_t i = 0; i < n; ++i) nodes_[i].next = &nodes_[(i + 1) % n];
  Clear();
  return Growth::kGrown;
}

template <class Node>
bool CacheRing<Node>::ReplaceOutput(int64_t outputCapacity) {
  // Freed first, so a failure leaves output_ null with capacity 0, and the next Pop tries again.
  std::free(output_);
  outputCapacity_ = 0;
  output_ = static_cast<uint8_t*>(allocate_(static_cast<size_t>(outputCapacity) + kBufferSlack));
  if (output_ == nullptr) return false;
  outputCapacity_ = outputCapacity;
  return true;
}

template <class Node>
void CacheRing<Node>::Free() {
  write_ = nullptr;
  read_ = nullptr;
  count_ = 0;
  writeOffset_ = 0;
  capacity_ = 0;
  std::free(data_);
  data_ = nullptr;
  std::free(output_);
  output_ = nullptr;
  outputCapacity_ = 0;
}

template <class Node>
void CacheRing<Node>::Clear() {
  write_ = nullptr;
  read_ = nullptr;
  count_ = 0;
  writeOffset_ = 0;
}

template <class Node>
int64_t CacheRing<Node>::QueuedBytes() const {
  if (Count() == 0) return 0;
  const int64_t oldest = oldestOffset_;
  // Example: capacity 1,000, oldest at 800 and write offset 200 give 1,000 - 800 + 200 = 400;
  // equal offsets mean full and give the capacity.
  return writeOffset_ > oldest ? writeOffset_ - oldest : capacity_ - oldest + writeOffset_;
}

template <class Node>
const Node* CacheRing<Node>::Pop(PlayFrame* out) {
  const int32_t count = Count();
  if (count <= 0) return nullptr;
  out->remaining = static_cast<uint16_t>(count - 1);
  out->nextTs = 0;
  read_ = Oldest();
  FollowOldest();
  const Node* node = read_;
  if (node->size == 0) return nullptr;
  out->cont = node->tag;
  if (output_ == nullptr || outputCapacity_ < node->size) {
    if (!ReplaceOutput(static_cast<int64_t>(node->size) + outputSlack_)) return nullptr;
  }
  const uint8_t* frame = data_ + node->offset;
  std::memcpy(output_, frame, static_cast<size_t>(node->size));
  out->length = static_cast<uint32_t>(node->size);
  out->data = output_;
  out->ts = LoadLE32(output_ + kTimeStampOffset);
  if (out->remaining > 0) out->nextTs = LoadLE32(data_ + oldestOffset_ + kTimeStampOffset);
  return node;
}

template <class Node>
void CacheRing<Node>::SetTags(uint8_t cont) {
  if (Count() == 0) return;
  // Count() > 0 means write_ is set and lies ahead on the circle, so the walk ends there.
  for (Node* node = Oldest(); node != write_; node = node->next) node->tag = cont;
  write_->tag = cont;
}

// The member bodies live in this file, so only these two node types can be used.
template class CacheRing<RingNode>;
template class CacheRing<VideoRingNode>;

}  // namespace zorv
