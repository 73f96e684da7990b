// One file of the disk opened for one call: plat::ReadOnlyFile with a small
// read-ahead window, so that walking index entries one by one costs one system
// read per window instead of one per entry. Nothing is kept between calls; the
// recorder may go on writing the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win32/read_file.h"

namespace zorv::recdisk {

enum class ReadResult {
  kOk,
  kFailed,  // an offset that cannot be reached (the seek fails) or an I/O error
  kShort,   // fewer bytes than asked for are there
};

class DiskFile {
 public:
  static constexpr size_t kWindowSize = 64 * 1024;
  static constexpr size_t kLookBehind = 4 * 1024;

  // Null when the file does not open.
  static std::unique_ptr<DiskFile> Open(const char* path);

  // Reads exactly n bytes at offset.
  ReadResult Read(uint64_t offset, void* out, size_t n);

 private:
  explicit DiskFile(std::unique_ptr<plat::ReadOnlyFile> file) : file_(std::move(file)) {}
  std::unique_ptr<plat::ReadOnlyFile> file_;
  std::vector<uint8_t> window_;
  uint64_t windowStart_ = 0;
  size_t windowLength_ = 0;
};

}  // namespace zorv::recdisk
