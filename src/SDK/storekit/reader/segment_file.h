// The file behind one stream file segment: opened read-only while a recorder
// may still be writing it, read at absolute offsets. Small payload reads are
// served from a read-ahead window filled by large sequential reads, so that
// forward reading costs about what plain sequential reading of the file costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win32/read_file.h"

namespace zorv::reader {

class SegmentFile {
 public:
  static constexpr size_t kWindowSize = 256 * 1024;

  // False when the file does not exist or cannot be opened.
  bool Open(const char* path);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

  // The file's size as the system reports it now.
  bool Size(uint64_t* size) const;
  // Reads exactly n bytes at offset; false on an I/O error or a short read.
  bool ReadExact(uint64_t offset, void* data, size_t n);
  // As ReadExact, through the read-ahead window (for the payloads of forward
  // reading, which lie one after the other).
  bool ReadAhead(uint64_t offset, void* data, size_t n);
  // Reads up to n bytes; the count read goes to *got (0 at the end of the file).
  bool ReadSome(uint64_t offset, void* data, size_t n, size_t* got);

 private:
  bool InWindow(uint64_t offset, size_t n) const {
    return offset >= windowStart_ && offset - windowStart_ <= windowLength_ &&
           n <= windowLength_ - (offset - windowStart_);
  }

  std::unique_ptr<plat::ReadOnlyFile> file_;
  std::vector<uint8_t> window_;
  uint64_t windowStart_ = 0;
  size_t windowLength_ = 0;
};

}  // namespace zorv::reader
