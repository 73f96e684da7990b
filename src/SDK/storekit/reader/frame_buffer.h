// The buffer that every frame a stream file segment builds lies in. Its owner
// (the reader over a list of files) sizes it once at open from the files'
// largest payload + 1024; a frame that needs more (a joined key group, or an
// index rebuilt without the event records) makes it grow instead of running
// past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace zorv::reader {

class FrameBuffer {
 public:
  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t capacity() const { return capacity_; }

  // Makes room for at least n bytes and keeps the first `keep` bytes; the rest
  // is zeroed. False (and the buffer unchanged) when memory runs out.
  bool Reserve(size_t n, size_t keep = 0) {
    if (n <= capacity_) return true;
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[n]());
    if (!grown) return false;
    if (keep > capacity_) keep = capacity_;
    if (keep > 0) std::memcpy(grown.get(), bytes_.get(), keep);
    bytes_ = std::move(grown);
    capacity_ = n;
    return true;
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_ = 0;
};

}  // namespace zorv::reader
